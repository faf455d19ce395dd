#include "console/console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/cp866.h"
#include "fake_terminal.h"
#include "text/character_codes.h"
#include "utf8.h"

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

// Each byte's colour is that of its class, by its value alone: written
// with symbols in 1, plain characters in 2 and capitals in 3.
TEST(CharClass, SortsEveryByteByValueAlone) {
  for (int b = 0; b < 256; ++b) {
    if (b == 7 || b == 8 || b == 10 || b == 13) continue;  // they act, and take no cell
    bool symbol = (b >= 33 && b <= 47) || (b >= 58 && b <= 64) || (b >= 91 && b <= 96) || b == 254;
    bool capital = (b >= 65 && b <= 90) || (b >= 128 && b <= 159);
    int expected = symbol ? 1 : capital ? 3 : 2;
    ResetFake();
    OpenConsole();
    WriteColored(S(std::string(1, static_cast<char>(b))), 1, 2, 3);
    ASSERT_FALSE(Fake().sent.empty());
    EXPECT_EQ(Fake().sent[0].attribute & 0x0F, expected) << b;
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

// Which sent bytes were drawn whatever their value ('d') and which may act
// ('a'), one letter per byte.
std::string DrawnOrActing() {
  std::string kinds;
  for (const PutByte& p : Fake().sent) kinds.push_back(p.drawn ? 'd' : 'a');
  return kinds;
}

// Text is drawn, never obeyed: a path with a bell, a backspace or a line
// end in it shows them; only the console's own line ends and the erase
// echo act.
TEST_F(ConsoleTest, TextIsDrawnAndOnlyTheConsolesOwnLineEndsAndErasesAct) {
  WriteColored(S("S\bmsg\a\r\n\x1b"), 9, 15, 7);
  EXPECT_EQ(SentText(), "S\bmsg\a\r\n\x1b\r\n");
  EXPECT_EQ(DrawnOrActing(), "dddddddddaa");
  ResetFake();
  WriteText(S("a\b"));
  EXPECT_EQ(DrawnOrActing(), "dd");
  ResetFake();
  Fake().keys = {Key{KeyKind::kCharacter, 'x'}, Key{KeyKind::kBackspace, 0},
                 Key{KeyKind::kEnter, 0}};
  ReadLine();
  EXPECT_EQ(SentText(), "x\b \b\r\n");
  EXPECT_EQ(DrawnOrActing().substr(1), "aaaaa");  // the typed x either way
  ResetFake();
  Fake().interactive = false;
  Fake().pipedInput = "a\bb\x07\n";
  EXPECT_EQ(ReadLine().length, 4u);
  EXPECT_EQ(SentText(), "a\bb\x07\r\n");
  EXPECT_EQ(DrawnOrActing(), "ddddaa");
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
      {"a blank is typed",
       {Char('a'), Char(' '), Char('b'), Press(KeyKind::kEnter)},
       "a b",
       "a b\r\n"},
      {"backspace on the only character",
       {Char('a'), Press(KeyKind::kBackspace), Press(KeyKind::kEnter)},
       "",
       "a\b \b\r\n"},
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

// A resize, or an erase a log cannot take back over a row end, writes the
// row as it stood again on a fresh one: the prompt in its own colours,
// then the answer held, in the answer's colour. Earlier rows are not part
// of it.
TEST_F(ConsoleTest, TheAnswerIsWrittenAgainWithItsPromptOnAFreshRow) {
  struct Case {
    const char* name;
    bool movesCursor;
    std::vector<Key> keys;
    std::string answer, echo, colors;
  } cases[] = {
      {"resized",
       true,
       {Char('a'), Char('b'), Press(KeyKind::kRedraw), Char('c'), Press(KeyKind::kEnter)},
       "abc",
       "P> ab\r\nP> abc\r\n",
       "CA7FFFFCA7FFFFF"},
      {"erased over a row end in a log",
       false,
       {Char('a'), Char('b'), Char('c'), Press(KeyKind::kBackspace), Press(KeyKind::kEnter)},
       "ab",
       "P> abc\r\nP> ab\r\n",
       "CA7FFFFFCA7FFFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetFake();
    OpenConsole();
    WriteColored(S("Earlier"), 9, 15, 7);
    Fake().sent.clear();
    Fake().columns = 6;  // "P> ab" and the cell after; c stands in the last column
    Fake().lineColumn = 3;
    Fake().movesCursor = c.movesCursor;
    SetForeground(12);
    WriteText(S("P"));
    SetForeground(10);
    WriteText(S(">"));
    SetForeground(7);
    WriteText(S(" "));
    SetForeground(15);
    Fake().keys.assign(c.keys.begin(), c.keys.end());
    ShortString answer = ReadLine();
    EXPECT_EQ(std::string(reinterpret_cast<char*>(answer.bytes), answer.length), c.answer);
    EXPECT_EQ(SentText(), c.echo);
    EXPECT_EQ(Colors(), c.colors);
  }
}

// A paste reaches the line as typed characters: its line ends and edits
// do nothing, past 126 characters it is cut, the whole of it is read, and
// only the Enter after it ends the answer.
TEST_F(ConsoleTest, APasteIsTypedTextThatOnlyTheEnterAfterItEnds) {
  Fake().typed = "ab\x1b[200~cd\r\nef\x7f\x1b" + std::string(130, 'x') + "\r\x1b[201~\rnext\r";
  const std::string held = "abcdef" + std::string(120, 'x');
  ShortString answer = ReadLine();
  EXPECT_EQ(std::string(reinterpret_cast<char*>(answer.bytes), answer.length), held);
  EXPECT_EQ(SentText(), held + "\r\n");
  EXPECT_EQ(Fake().typed, "next\r");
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

// Piped answers name what the same keys typed would: UTF-8 characters
// become their code page 866 bytes, any line end ends an answer, and an
// answer too long to hold never becomes a shorter tag.
TEST_F(ConsoleTest, PipedAnswersAreTheAnswersTypingGives) {
  const std::string tooLong = std::string(126, 'x') + " ";
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> answers;
  } cases[] = {
      {"LF", "TAG\nNEXT\n", {"TAG", "NEXT", ""}},
      {"a NUL byte is part of the answer",
       std::string("A\0B\nC\r\0D\n", 9),
       {std::string("A\0B", 3), "C", std::string("\0D", 2), ""}},
      {"a continuation byte after a broken character",
       "\xD0"
       "a\x80\n",
       {"\xD0"
        "a\x80"}},
      {"CR LF", "TAG\r\nNEXT\r\n", {"TAG", "NEXT", ""}},
      {"CR alone", "A\rB\r", {"A", "B", ""}},
      {"CR at the end of input", "A\r", {"A", ""}},
      {"an empty line", "\n", {"", ""}},
      {"no input", "", {""}},
      {"no line end", "LAST", {"LAST", ""}},
      {"UTF-8 Cyrillic", "\xD0\xA2\xD0\x95\xD0\xA1\xD0\xA2\n", {"\x92\x85\x91\x92"}},
      {"code page 866 bytes as they are", "\x92\x85\x91\x92\n", {"\x92\x85\x91\x92"}},
      {"a character without a code page 866 byte",
       "\xE2\x82\xAC"
       "x\n",
       {"x"}},
      {"a broken character as its bytes",
       "\xD0"
       "a\xE2\x82\n",
       {"\xD0"
        "a\xE2\x82"}},
      {"an overlong form as its bytes", "\xE0\x80\xAF\n", {"\xE0\x80\xAF"}},
      {"126 characters", std::string(126, 'x') + "\n", {std::string(126, 'x')}},
      {"127 characters", std::string(127, 'x') + "\nB\n", {tooLong, "B"}},
      {"130 characters", std::string(130, 'x') + "\n", {tooLong}},
      {"125 and a two-byte character",
       std::string(125, 'x') + "\xD0\xA2\n",
       {std::string(125, 'x') + "\x92"}},
      {"125 and two two-byte characters",
       std::string(125, 'x') + "\xD0\xA2\xD0\xA2\n",
       {std::string(125, 'x') + "\x92 "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetFake();
    OpenConsole();
    Fake().interactive = false;
    Fake().pipedInput = c.input;
    std::string echo;
    for (const std::string& expected : c.answers) {
      ShortString answer = ReadLine();
      EXPECT_EQ(std::string(reinterpret_cast<char*>(answer.bytes), answer.length), expected);
      echo += expected + "\r\n";
    }
    EXPECT_EQ(SentText(), echo);
  }
}

// Answers given in place of the keyboard: each one as the same line piped,
// then the end of the input; the keyboard is never read.
TEST_F(ConsoleTest, GivenAnswersAreTakenAsPipedLines) {
  const char* const answers[] = {"gone", "\xD0\xA2x\xE2\x82", "", "B"};
  const std::string piped = "gone\n\xD0\xA2x\xE2\x82\n\nB\n";
  std::vector<std::string> fromPipe, fromAnswers;
  std::string pipeEcho;
  ResetFake();
  OpenConsole();
  Fake().interactive = false;
  Fake().pipedInput = piped;
  for (int i = 0; i < 5; ++i) {
    ShortString answer = ReadLine();
    fromPipe.emplace_back(reinterpret_cast<char*>(answer.bytes), answer.length);
  }
  pipeEcho = SentText();
  ResetFake();
  OpenConsole();
  Fake().typed = "typed\r";
  TakeAnswersFrom(answers, 4);
  for (int i = 0; i < 5; ++i) {
    ShortString answer = ReadLine();
    fromAnswers.emplace_back(reinterpret_cast<char*>(answer.bytes), answer.length);
  }
  TakeAnswersFrom(nullptr, 0);
  EXPECT_EQ(fromAnswers, fromPipe);
  EXPECT_EQ(fromAnswers[1], "\x92x\xE2\x82");
  EXPECT_EQ(fromAnswers[4], "");  // the end of the input
  EXPECT_EQ(SentText(), pipeEcho);
  EXPECT_EQ(Fake().typed, "typed\r");
}

// Every character a script can pipe, each followed by a letter, sixty to
// an answer: the same bytes typing gives, and nothing disturbed.
TEST_F(ConsoleTest, PipedCharactersAreTheBytesTypingGives) {
  ResetFake();
  OpenConsole();
  Fake().interactive = false;
  std::string line, expected;
  for (char32_t c = 0x80; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;  // no character
    int byte = ByteOfTypedCharacter(c);
    line += Utf8(c) + "a";
    expected += (byte < 0 ? "" : std::string(1, static_cast<char>(byte))) + "a";
    if (c % 60 != 0 && c != 0x10FFFF) continue;
    Fake().pipedInput = line + "\n";
    Fake().sent.clear();
    ShortString got = ReadLine();
    if (std::string(reinterpret_cast<char*>(got.bytes), got.length) != expected) {
      ADD_FAILURE() << "up to U+" << std::hex << static_cast<unsigned>(c);
      return;
    }
    line.clear();
    expected.clear();
  }
}

}  // namespace
