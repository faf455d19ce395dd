#include "console/key_decoder.h"

#include <gtest/gtest.h>

#include <string>

#include "console/cp866.h"

namespace {

// Feeds the bytes one at a time, as they may arrive; '~' in the script
// stands for the short wait after ESC running out.
std::string Decode(const std::string& script) {
  KeyDecoder decoder;
  std::string keys;
  auto describe = [&keys](const DecodedKeys& decoded) {
    for (int i = 0; i < decoded.count; ++i) {
      const Key& k = decoded.keys[i];
      switch (k.kind) {
        case KeyKind::kCharacter: keys += "[" + std::to_string(k.character) + "]"; break;
        case KeyKind::kBackspace: keys += "<bs>"; break;
        case KeyKind::kEscape: keys += "<esc>"; break;
        case KeyKind::kEnter: keys += "<enter>"; break;
        case KeyKind::kIgnored: keys += "<ign>"; break;
        default: keys += "<?>"; break;
      }
    }
  };
  for (char c : script) {
    if (c == '~')
      describe(ExpireKeyWait(decoder));
    else
      describe(FeedKeyByte(decoder, static_cast<unsigned char>(c)));
  }
  return keys;
}

TEST(KeyDecoder, TurnsTerminalBytesIntoKeys) {
  struct Case {
    std::string bytes, keys;
  } cases[] = {
      {"aZ", "[97][90]"},
      {"\r", "<enter>"},
      {"\r\n", "<enter>"},  // CR LF from a terminal is one Enter
      {"\n\n", "<enter><enter>"},
      {"\x7f\b", "<bs><bs>"},
      {"\x1b~", "<esc>"},
      {"\x1b\x1b~", "<esc><esc>"},
      {"\x1bx", "<esc>[120]"},
      {"\x1b[A", "<ign>"},
      {"\x1b[1;5C", "<ign>"},
      {"\x1b[15~", "<ign>"},
      {"\x1bOP", "<ign>"},
      {"\x1b[1;5~", "<ign>"},  // a sequence cut short by the wait is dropped
      {"\t\x1a\x01\x1f", "<ign><ign><ign><ign>"},
      {"\xD0\xA2\xD0\x95", "[146][133]"},  // Cyrillic capitals Te, Ie
      {"\xD1\x91\xE2\x96\xA0", "[241][254]"},  // small Yo, the filled square
      {"\xE2\x82\xAC\xC3\xA9", "<ign><ign>"},  // euro sign, e acute: no byte for them
      {"\xD0" "a", "[97]"},  // a broken character is dropped, the byte kept
      {"\xFF\x80", "<ign><ign>"},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.bytes), c.keys) << c.bytes;
}

TEST(KeyDecoder, WaitsOnlyWhileAKeySequenceIsOpen) {
  KeyDecoder decoder;
  EXPECT_FALSE(KeyDecoderWaiting(decoder));
  FeedKeyByte(decoder, 0x1b);
  EXPECT_TRUE(KeyDecoderWaiting(decoder));
  FeedKeyByte(decoder, '[');
  EXPECT_TRUE(KeyDecoderWaiting(decoder));
  FeedKeyByte(decoder, 'B');
  EXPECT_FALSE(KeyDecoderWaiting(decoder));
  FeedKeyByte(decoder, 0xD0);  // half a character waits for the rest, however long
  EXPECT_FALSE(KeyDecoderWaiting(decoder));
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
      ASSERT_NE(GlyphOfByte(static_cast<unsigned char>(b)), GlyphOfByte(static_cast<unsigned char>(other)));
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
