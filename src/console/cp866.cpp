/*
 * Maps code page 866 bytes to Unicode and back; the reverse lookup searches the forward mapping
 * itself, so the two directions cannot drift apart when a table changes.
 */
#include "console/cp866.h"

namespace {

// Eight to a row, so a row and a column name the byte.
// clang-format off

// Bytes 0-31: the OEM pictures; 7, 8, 10 and 13 are never drawn.
constexpr char16_t kLowGlyphs[32] = {
    0x2400, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};

// Bytes 176-223: shades and box drawing.
constexpr char16_t kBoxGlyphs[48] = {
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580};

// Bytes 240-255.
constexpr char16_t kHighGlyphs[16] = {
    0x0401, 0x0451, 0x0404, 0x0454, 0x0407, 0x0457, 0x040E, 0x045E,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x2116, 0x00A4, 0x25A0, 0x00A0};

// clang-format on

}  // namespace

// The tests must stay in ascending order: each relies on the earlier ones for its lower bound,
// which keeps the table indexes in range.
char32_t GlyphOfByte(unsigned char b) {
  if (b < 32) return kLowGlyphs[b];
  if (b < 127) return b;
  if (b == 127) return 0x2302;
  // The box glyphs split the lowercase letters: 175 gives 0x043F here, and 224 resumes at 0x0440
  // below.
  if (b < 176) return 0x0410 + (b - 128);  // А..Я, а..п
  if (b < 224) return kBoxGlyphs[b - 176];
  if (b < 240) return 0x0440 + (b - 224);  // р..я
  return kHighGlyphs[b - 240];
}

std::size_t EncodeUtf8(char32_t c, unsigned char* out) {
  if (c < 0x80) {
    out[0] = static_cast<unsigned char>(c);
    return 1;
  }
  // Five bits go in the lead byte and six in the next: 0x0451 becomes D1 91.
  if (c < 0x800) {
    out[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
    out[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    return 2;
  }
  out[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
  out[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
  out[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
  return 3;
}

int ByteOfTypedCharacter(char32_t c) {
  if (c >= 32 && c < 127) return static_cast<int>(c);
  // Starting at 127 leaves out the pictures of 0-31, so 0x263A gives -1. The counter is an int
  // because an unsigned char would wrap at 255 and never end the loop.
  for (int b = 127; b <= 255; ++b)
    if (GlyphOfByte(static_cast<unsigned char>(b)) == c) return b;
  return -1;
}
