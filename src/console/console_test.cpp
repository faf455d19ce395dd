#include "console/console.h"

#include <gtest/gtest.h>

#include <string>

#include "fake_terminal.h"
#include "text/character_codes.h"

namespace {

ShortString S(const std::string& text) {
  ShortString s;
  AppendBytes(s, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  return s;
}

// One colour number per sent byte, as a string of hex digits, so a whole
// line's colours read at a glance: "7FFFF9" is B, e, g, i, n, full stop.
std::string Colors() {
  std::string colors;
  for (const PutByte& p : Fake().sent) colors.push_back(kHexDigits[p.attribute & 0x0F]);
  return colors;
}

// The attribute the next character is written in, as the terminal gets it.
unsigned char NextAttribute() {
  WriteText(S("x"));
  return Fake().sent.back().attribute;
}

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetFake();
    OpenConsole();
  }
};

TEST_F(ConsoleTest, WritesEachCharacterInTheColourOfItsClass) {
  struct Case {
    std::string text;
    int16_t symbol, plain, capital;
    std::string colors;  // the line end takes the colour of the last character
  } cases[] = {
      {"Begin.", 9, 15, 7, "7FFFF999"},
      // square, blank, C, "onfiguration file name " (23 plain), colon, blank, SQUISH, stop, CFG
      {"\xFE Configuration file name : SQUISH.CFG", 9, 15, 7,
       "9F7" + std::string(23, 'F') + "9F" + "777777" + "9" + "777" + "77"},
      // E, "rror ", P, "rogram can", apostrophe, "t open ", SQUISH, stop, CFG
      {"Error Program can't open SQUISH.CFG", 7, 12, 4,
       "4CCCCC4" + std::string(10, 'C') + "7" + std::string(7, 'C') + "444444" + "7" + "444" +
           "44"},
      {"a 1 Z.", 0, 0, 0, "77777777"},
      {"{|}~\x7F\xA0\xF0\xFF\x80\x9F!", 9, 15, 7,
       "FFFFFFFF"
       "77"
       "9"
       "99"},
  };
  for (const Case& c : cases) {
    ResetFake();
    OpenConsole();
    WriteColored(S(c.text), c.symbol, c.plain, c.capital);
    EXPECT_EQ(SentText(), c.text + "\r\n");
    EXPECT_EQ(Colors(), c.colors) << c.text;
  }
}

TEST(CharClass, SortsEveryByteByValueAlone) {
  for (int b = 0; b < 256; ++b) {
    bool symbol = (b >= 33 && b <= 47) || (b >= 58 && b <= 64) || (b >= 91 && b <= 96) || b == 254;
    bool capital = (b >= 65 && b <= 90) || (b >= 128 && b <= 159);
    CharClass expected = symbol    ? CharClass::kSymbol
                         : capital ? CharClass::kCapital
                                   : CharClass::kPlain;
    EXPECT_EQ(ClassOf(static_cast<unsigned char>(b)), expected) << b;
  }
}

TEST_F(ConsoleTest, EmptyLineLeavesTheColourAsItWas) {
  SetForeground(12);
  WriteColored(S(""), 9, 15, 7);
  EXPECT_EQ(SentText(), "\r\n");
  EXPECT_EQ(NextAttribute(), 12);
  WriteColored(S("x!"), 9, 15, 7);
  EXPECT_EQ(NextAttribute(), 9);  // the colour of the last character stays
  NewLine();
  EXPECT_EQ(NextAttribute(), 7);
}

TEST(SetForeground, KeepsBackgroundAndTurnsHighColoursIntoBlink) {
  struct Case {
    unsigned char start, color, attribute;
  } cases[] = {
      {0x07, 15, 0x0F}, {0x17, 9, 0x19},  {0x9E, 4, 0x14},
      {0x07, 16, 0x80}, {0x27, 31, 0xAF}, {0x07, 255, 0x8F},
  };
  for (const Case& c : cases) {
    ResetFake(c.start);
    OpenConsole();
    SetForeground(c.color);
    EXPECT_EQ(NextAttribute(), c.attribute) << int(c.color);
  }
}

TEST_F(ConsoleTest, NothingIsHeldBackAfterAnyOperation) {
  WriteText(S("ab"));
  EXPECT_TRUE(Fake().queued.empty());
  WriteColored(S("c"), 9, 15, 7);
  EXPECT_TRUE(Fake().queued.empty());
  NewLine();
  EXPECT_TRUE(Fake().queued.empty());
  EXPECT_EQ(SentText(), "abc\r\n\r\n");
}

Key Char(unsigned char c) {
  return Key{KeyKind::kCharacter, c};
}
Key Press(KeyKind kind) {
  return Key{kind, 0};
}

TEST_F(ConsoleTest, ReadLineEditsAndEchoesInTheCurrentColour) {
  struct Case {
    const char* name;
    std::vector<Key> keys;
    std::string answer, echo;
  } cases[] = {
      {"typed", {Char('t'), Char('A'), Press(KeyKind::kEnter)}, "tA", "tA\r\n"},
      {"enter at once", {Press(KeyKind::kEnter)}, "", "\r\n"},
      {"backspace",
       {Char('a'), Char('b'), Press(KeyKind::kBackspace), Press(KeyKind::kEnter)},
       "a",
       "ab\b \b\r\n"},
      {"backspace on empty line",
       {Press(KeyKind::kBackspace), Char('x'), Press(KeyKind::kEnter)},
       "x",
       "x\r\n"},
      {"esc clears, last first",
       {Char('a'), Char('b'), Press(KeyKind::kEscape), Press(KeyKind::kBackspace),
        Press(KeyKind::kEnter)},
       "",
       "ab\b \b\b \b\r\n"},
      {"ignored keys",
       {Press(KeyKind::kIgnored), Char(9), Char('z'), Press(KeyKind::kEnter)},
       "z",
       "z\r\n"},
      {"keyboard gone", {Char('a')}, "", "a"},
  };
  for (const Case& c : cases) {
    ResetFake();
    OpenConsole();
    Fake().keys.assign(c.keys.begin(), c.keys.end());
    SetForeground(15);
    ShortString answer = ReadLine();
    EXPECT_EQ(std::string(reinterpret_cast<char*>(answer.bytes), answer.length), c.answer)
        << c.name;
    EXPECT_EQ(SentText(), c.echo) << c.name;
    EXPECT_EQ(Colors(), std::string(c.echo.size(), 'F')) << c.name;
    EXPECT_FALSE(Fake().inputActive) << c.name;
  }
}

// '^' in an echo is a move to the end of the row above.
std::string Echo(std::string text) {
  for (char& c : text)
    if (c == '^') c = static_cast<char>(kMoveToRowAbove);
  return text;
}

TEST_F(ConsoleTest, EraseReachesACharacterInTheLastColumnWithoutABackspace) {
  struct Case {
    const char* name;
    int columns, lineColumn;
    std::string echo;  // of typing "abcd", then Esc
  } cases[] = {
      // a, b in columns 8 and 9 of a 10-column row; c, d on the next row.
      {"wrapped once", 10, 8, "abcd\b \b\b \b^ ^\b \b"},
      // The prompt has wrapped already: the answer starts at column 3.
      {"counted past the width", 10, 23, "abcd\b \b\b \b\b \b\b \b"},
      {"starting in a last column", 2, 1, "abcd\b \b^ ^\b \b^ ^"},
      {"wrapped twice", 2, 0, "abcd^ ^\b \b^ ^\b \b"},
      {"width not known", 0, 8, "abcd\b \b\b \b\b \b\b \b"},
      {"one column: no row end to find", 1, 0, "abcd\b \b\b \b\b \b\b \b"},
  };
  for (const Case& c : cases) {
    ResetFake();
    OpenConsole();
    Fake().columns = c.columns;
    Fake().lineColumn = c.lineColumn;
    for (char ch : std::string("abcd")) Fake().keys.push_back(Char(static_cast<unsigned char>(ch)));
    Fake().keys.push_back(Press(KeyKind::kEscape));
    Fake().keys.push_back(Press(KeyKind::kEnter));
    ShortString answer = ReadLine();
    EXPECT_EQ(answer.length, 0) << c.name;
    EXPECT_EQ(SentText(), Echo(c.echo) + "\r\n") << c.name;
  }
}

TEST_F(ConsoleTest, ReadLineHoldsAtMost126Characters) {
  for (int i = 0; i < 130; ++i)
    Fake().keys.push_back(Char(static_cast<unsigned char>('a' + i % 26)));
  Fake().keys.push_back(Press(KeyKind::kBackspace));
  Fake().keys.push_back(Char('Z'));
  Fake().keys.push_back(Char('Y'));
  Fake().keys.push_back(Press(KeyKind::kEnter));
  ShortString answer = ReadLine();
  ASSERT_EQ(answer.length, 126);
  EXPECT_EQ(answer.bytes[124], 'a' + 124 % 26);
  EXPECT_EQ(answer.bytes[125], 'Z');
}

TEST_F(ConsoleTest, PipedAnswerIsOneLineAsTyped) {
  struct Case {
    std::string input, answer, rest;
  } cases[] = {
      {"TAG\nNEXT\n", "TAG", "NEXT\n"},
      {"TAG\r\n", "TAG", ""},
      {"A\rB\n", "A\rB", ""},
      {"\n", "", ""},
      {"", "", ""},
      {"LAST", "LAST", ""},
      {std::string(130, 'x') + "\n", std::string(126, 'x'), ""},
  };
  for (const Case& c : cases) {
    ResetFake();
    OpenConsole();
    Fake().interactive = false;
    Fake().pipedInput = c.input;
    ShortString answer = ReadLine();
    EXPECT_EQ(std::string(reinterpret_cast<char*>(answer.bytes), answer.length), c.answer);
    EXPECT_EQ(Fake().pipedInput, c.rest);
    EXPECT_EQ(SentText(), c.answer + "\r\n");
  }
}

}  // namespace
