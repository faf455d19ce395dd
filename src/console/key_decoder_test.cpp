#include "console/key_decoder.h"

#include <gtest/gtest.h>

#include <string>

#include "console/cp866.h"
#include "utf8.h"

namespace {

// Feeds the bytes one at a time, as they may arrive, and applies the keys
// to a line as the line input does: a character is added, Backspace takes
// the last one away, Esc clears the line, Enter is written as '\n'. In the
// script '^' stands for the wait after ESC running out and '|' for the end
// of one read and the start of the next, which changes nothing.
std::string LineAfter(const std::string& script) {
  KeyDecoder decoder;
  std::string line;
  auto apply = [&line](const DecodedKeys& decoded) {
    for (int i = 0; i < decoded.count; ++i) {
      const Key& k = decoded.keys[i];
      if (k.kind == KeyKind::kCharacter) line += static_cast<char>(k.character);
      if (k.kind == KeyKind::kBackspace && !line.empty()) line.pop_back();
      if (k.kind == KeyKind::kEscape) line.clear();
      if (k.kind == KeyKind::kEnter) line += '\n';
    }
  };
  for (char c : script) {
    if (c == '^')
      apply(ExpireKeyWait(decoder));
    else if (c != '|')
      apply(FeedKeyByte(decoder, static_cast<unsigned char>(c)));
  }
  return line;
}

TEST(KeyDecoder, LeavesOnlyTheCharactersTypedAndTheEditsMade) {
  struct Case {
    const char* name;
    std::string bytes, line;
  } cases[] = {
      {"letters", "aZ", "aZ"},
      {"Enter is CR", "ab\r", "ab\n"},
      {"LF (Ctrl-J) is no Enter", "ab\ncd", "abcd"},
      {"the LF of a CR LF is dropped", "a\r\n", "a\n"},
      {"Backspace, 127 and 8", "abcd\x7f\b", "ab"},
      {"Tab, Ctrl-Z and other control codes",
       "a\t\x1a\x01\x1f\x13\x11"
       "b",
       "ab"},
      {"a lone Esc clears", "ab\x1b^c", "c"},
      {"Esc, then a key after the wait", "ab\x1b^\x1b^c", "c"},
      {"cursor key", "a\x1b[Ab\x1bOBc", "abc"},
      {"CSI with parameters", "a\x1b[1;5Cb\x1b[15;2~c", "abc"},
      {"CSI with an intermediate", "a\x1b[2 qb", "ab"},
      {"rxvt's shifted key ending in $", "a\x1b[23$~b", "ab"},
      {"SS3 with parameters (Shift-F1)", "a\x1bO2Pb\x1bO1;5Sc", "abc"},
      {"Linux console F1 and F5", "a\x1b[[Ab\x1b[[Ec", "abc"},
      {"X10 mouse report",
       "a\x1b[M !!b\x1b[M\x23\xff\x80"
       "c",
       "abc"},
      {"SGR mouse report", "a\x1b[<0;12;5Mb", "ab"},
      // the terminal's answers to the program's questions at start
      {"a colour answer ended by BEL", "a\x1b]11;rgb:ffff/ffff/ffff\ab", "ab"},
      {"a colour answer ended by ESC \\", "a\x1b]11;rgb:0/0/0\x1b\\b", "ab"},
      {"a colour answer split across reads", "a\x1b|]1|1;rgb:ff/ff/ff\x1b|\\b", "ab"},
      {"the answer of attributes", "a\x1b[?64;1;2cb", "ab"},
      {"ESC ] typed, cut short by the wait", "a\x1b]^b", "]b"},
      {"a string whose last ESC is cut short by the wait: that ESC is Esc", "a\x1b]11;x\x1b^b",
       "b"},
      {"an ESC that is no ST ends the string and starts a key", "a\x1b]x\x1bxb", "xb"},
      // tmux and GNU screen send an Esc joined to the next key, and Alt
      // comes as ESC: Esc, then the key, so the screen shows what is held.
      {"Esc then Enter clears and ends (Alt+Enter)", "ab\x1b\r", "\n"},
      {"Esc then letters clears and types them (Alt+letter)", "wrong\x1btag", "tag"},
      {"Esc then Backspace, both codes", "ab\x1b\x7f\x1b\bc", "c"},
      {"Esc then a Cyrillic letter",
       "ab\x1b\xD0\x96"
       "c",
       "\x86"
       "c"},
      {"Esc twice", "ab\x1b\x1b^c", "c"},
      {"Alt+cursor key is ignored whole", "ab\x1b\x1b[Ac", "abc"},
      {"Alt+F1 of the Linux console is ignored whole", "ab\x1b\x1b[[Ac", "abc"},
      {"a sequence cut short by the wait is Esc and its bytes typed", "a\x1b[1;5^b", "[1;5b"},
      {"Esc and [ typed, then Enter", "ab\x1b[\r", "[\n"},
      {"a control code breaks a sequence off and is read afresh", "a\x1b[1\rb", "[1\nb"},
      {"a mouse report cut short", "a\x1b[M !^b", "[M !b"},
      {"a long run cut short gives nothing back", "a\x1b[" + std::string(20, '1') + "^b", "b"},
      {"rxvt's key ending in $ whole at the wait", "a\x1b[23$^b", "ab"},
      {"after rxvt's key, an ESC [ cut short is typed", "a\x1b[23$^\x1b[^b", "[b"},
      {"sixteen bytes cut short are given back", "a\x1b[" + std::string(15, '1') + "^b",
       "[" + std::string(15, '1') + "b"},
      {"seventeen are not", "a\x1b[" + std::string(16, '1') + "^b", "b"},
      {"ESC O ends at any final byte, [ too", "a\x1bO[b\x1bOMc", "abc"},
      {"ESC [ ends at @, the lowest final byte", "a\x1b[@b", "ab"},
      {"an intermediate blank or slash may end a sequence at the wait", "a\x1b[2 ^b\x1b[2/^c",
       "abc"},
      {"split across reads", "a\x1b|[|1;|5C|b\x1b|[|[|A|c\x1b|O2|P|d", "abcd"},
      {"Esc and a key split across reads", "ab\x1b|x|y\x1b|\x1b|[A|c", "xyc"},
      {"mouse report split across reads", "a\x1b[M| |!|!b", "ab"},
      {"UTF-8 split across reads", "\xD0|\xA2\xD0\x95", "\x92\x85"},
      {"small Yo, the filled square", "\xD1\x91\xE2\x96\xA0", "\xF1\xFE"},
      {"no code page 866 byte: euro sign, e acute",
       "a\xE2\x82\xAC\xC3\xA9"
       "b",
       "ab"},
      {"a broken character is dropped, the byte kept",
       "\xD0"
       "a",
       "a"},
      {"bytes that start no character",
       "\xFF\x80"
       "a",
       "a"},
  };
  for (const Case& c : cases) EXPECT_EQ(LineAfter(c.bytes), c.line) << c.name;
}

// A paste comes between ESC [ 200 ~ and ESC [ 201 ~: it is typed text
// only, whatever controls it holds, and the keys after it act again.
TEST(KeyDecoder, APasteTypesItsCharactersAndNeverEndsOrEditsTheAnswer) {
  struct Case {
    const char* name;
    std::string bytes, line;
  } cases[] = {
      {"line ends of every kind are dropped", "\x1b[200~fido.test\rsysop\r\n\recho hi\n\x1b[201~",
       "fido.testsysopecho hi"},
      {"Enter after the paste ends the answer", "ab\x1b[200~cd\r\x1b[201~\r", "abcd\n"},
      {"Backspace, Tab and a lone Esc pasted do nothing", "ab\x1b[200~\x7f\b\t\x1b^c\x1b[201~",
       "abc"},
      {"an ESC that does not end it is dropped, what follows it typed",
       "\x1b[200~a\x1b[Ab\x1b[201xc\x1b\x1b[201~d", "a[Ab[201xcd"},
      {"UTF-8 pasted", "\x1b[200~\xD0\xA2\xD1\x91\x1b[201~", "\x92\xF1"},
      {"split across reads", "\x1b|[2|00~a\r|\xD0|\xA2\x1b|[20|1~|\r", "a\x92\n"},
      {"keys act again after it", "ab\x1b[200~c\x1b[201~\x7f\x1b^d", "d"},
      {"an end with no start is an ignored key", "a\x1b[201~\rb", "a\nb"},
  };
  for (const Case& c : cases) EXPECT_EQ(LineAfter(c.bytes), c.line) << c.name;
}

// On an 8-bit terminal a byte 128-255 is one character of its set, taken
// to code page 866 through the table; none there, it types nothing.
TEST(KeyDecoder, TakesEightBitBytesThroughTheTable) {
  unsigned char table[128] = {};
  table[0xC2 - 128] = 0x92;  // ISO-8859-5's capital Te
  KeyDecoder decoder;
  decoder.eightBitTyped = table;
  std::string line;
  for (unsigned char b : std::string("a\xC2\xA4\x1b\xC2")) {
    DecodedKeys keys = FeedKeyByte(decoder, b);
    for (int i = 0; i < keys.count; ++i) {
      if (keys.keys[i].kind == KeyKind::kCharacter)
        line += static_cast<char>(keys.keys[i].character);
      if (keys.keys[i].kind == KeyKind::kEscape) line += '^';
    }
  }
  EXPECT_EQ(line, "a\x92^\x92");
}

// Every character a terminal can send, each followed by a letter: it types
// its code page 866 byte or nothing, and never disturbs the letter.
TEST(KeyDecoder, TypesEveryCharacterAsItsCodePageByteOrNothing) {
  for (char32_t c = 0x80; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;  // no character
    int byte = ByteOfTypedCharacter(c);
    std::string expected = (byte < 0 ? "" : std::string(1, static_cast<char>(byte))) + "a";
    std::string line = LineAfter(Utf8(c) + "a");
    if (line != expected) {
      ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(c);
      return;
    }
  }
}

// A byte that starts no character, or a character cut short, types
// nothing, and the byte that cut it is read afresh.
TEST(KeyDecoder, DropsEveryByteThatStartsNoCharacterOrIsCutShort) {
  for (int lead = 0x80; lead <= 0xFF; ++lead) {
    std::string bytes(1, static_cast<char>(lead));
    EXPECT_EQ(LineAfter(bytes + "a"), "a") << lead;
    bool startsNone = lead < 0xC2 || lead > 0xF4;
    if (startsNone) {  // what follows it is no part of a character
      EXPECT_EQ(LineAfter(bytes + "\x80\x90\x81" + "a"), "a") << lead;
    }
    if (lead >= 0xE0) {  // a lead of 3 or 4 bytes, cut short after one more
      EXPECT_EQ(LineAfter(bytes + "\xBF" + "a"), "a") << lead;
    }
  }
}

TEST(KeyDecoder, WaitsShortAfterEscAndLongerInsideASequence) {
  struct Case {
    std::string bytes;
    bool waits, longer;  // longer: than after a lone ESC
  } cases[] = {
      {"", false, false},
      {"\x1b", true, false},
      {"\x1b[", true, true},
      {"\x1b[1;5", true, true},
      {"\x1b[1;5C", false, false},
      {"\x1bO", true, true},
      {"\x1b[[", true, true},
      {"\x1b[M!", true, true},
      {"\x1b[23$", true, false},
      {"\x1b\x1b", true, false},
      {"\xD0", false, false},
      // inside a paste the end mark is awaited as long as it takes, and
      // an ESC there like a sequence begun
      {"\x1b[200~ab", false, false},
      {"\x1b[200~a\x1b", true, true},
  };
  KeyDecoder lone;
  FeedKeyByte(lone, 0x1b);
  const int escapeWait = KeyWaitMilliseconds(lone);
  for (const Case& c : cases) {
    KeyDecoder decoder;
    for (char b : c.bytes) FeedKeyByte(decoder, static_cast<unsigned char>(b));
    int wait = KeyWaitMilliseconds(decoder);
    EXPECT_EQ(wait > 0, c.waits) << c.bytes;
    EXPECT_EQ(wait > escapeWait, c.longer) << c.bytes;
  }
}

// A character on its own, as a byte of the ground state or as the
// Windows console hands one over.
TEST(KeyOfCharacter, GivesEditingKeysControlsAndCodePageBytes) {
  struct Case {
    char32_t character;
    KeyKind kind;
    unsigned char byte;
  } cases[] = {
      {13, KeyKind::kEnter, 0},           {8, KeyKind::kBackspace, 0},
      {127, KeyKind::kBackspace, 0},      {27, KeyKind::kEscape, 0},
      {10, KeyKind::kIgnored, 0},         {9, KeyKind::kIgnored, 0},
      {26, KeyKind::kIgnored, 0},         {0, KeyKind::kIgnored, 0},
      {' ', KeyKind::kCharacter, ' '},    {'~', KeyKind::kCharacter, '~'},
      {0x0410, KeyKind::kCharacter, 128}, {0x044F, KeyKind::kCharacter, 239},
      {0x25A0, KeyKind::kCharacter, 254}, {0x00A0, KeyKind::kCharacter, 255},
      {0x263A, KeyKind::kIgnored, 0},     {0x20AC, KeyKind::kIgnored, 0},
  };
  for (const Case& c : cases) {
    Key key = KeyOfCharacter(c.character);
    EXPECT_EQ(key.kind, c.kind) << static_cast<unsigned>(c.character);
    EXPECT_EQ(key.character, c.byte) << static_cast<unsigned>(c.character);
  }
}

TEST(CodePage866, DrawsEveryByteAsItsOwnCharacter) {
  struct Case {
    unsigned char byte;
    char32_t glyph;
  } cases[] = {
      {254, 0x25A0}, {128, 0x0410}, {159, 0x042F}, {160, 0x0430}, {175, 0x043F}, {176, 0x2591},
      {223, 0x2580}, {224, 0x0440}, {239, 0x044F}, {240, 0x0401}, {241, 0x0451}, {255, 0x00A0},
      {27, 0x2190},  {0, 0x2400},   {127, 0x2302}, {'A', 'A'},
  };
  for (const Case& c : cases) EXPECT_EQ(GlyphOfByte(c.byte), c.glyph) << int(c.byte);
  for (int b = 127; b < 256; ++b)
    EXPECT_EQ(ByteOfTypedCharacter(GlyphOfByte(static_cast<unsigned char>(b))), b);
  for (int b = 0; b < 256; ++b)
    for (int other = b + 1; other < 256; ++other)
      ASSERT_NE(GlyphOfByte(static_cast<unsigned char>(b)),
                GlyphOfByte(static_cast<unsigned char>(other)));
}

TEST(CodePage866, EncodesUtf8) {
  unsigned char out[3];
  ASSERT_EQ(EncodeUtf8(0x25A0, out), 3u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 3), "\xE2\x96\xA0");
  ASSERT_EQ(EncodeUtf8(0x0451, out), 2u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 2), "\xD1\x91");
  ASSERT_EQ(EncodeUtf8('~', out), 1u);
}

}  // namespace
