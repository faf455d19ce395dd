/*
 * Checks the console's colour mapping, its light-or-dark decision and the parsing of terminal
 * answers with GoogleTest. The sRGB formula is computed again here with std::pow, so the
 * fifth-root shortcut in palette.cpp is measured against separate arithmetic. A table of emulator
 * palettes then ties the parts together: each palette's background goes through BackgroundOfRgb,
 * the result steers ShownColor, and the number that comes back is looked up in the same palette to
 * measure contrast. The remaining tests run tables of inputs through the COLORFGBG reader and the
 * reply scanner. No state passes from one test to another.
 */
#include "console/palette.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

// The default palettes of emulators (by colour number: bit 0 blue, bit 2
// red) and the background each shows by default, or with the other
// scheme the emulator is known for.
struct Palette {
  const char* name;
  // Indexed by the colour number that ShownColor returns, each entry written 0xRRGGBB.
  unsigned rgb[16];
  // Also 0xRRGGBB, not a colour number: a default background need not be one of the sixteen.
  unsigned background;
};
// clang-format off
const Palette kPalettes[] = {
    {"xterm, mlterm: black on white",
     {0x000000, 0x0000ee, 0x00cd00, 0x00cdcd, 0xcd0000, 0xcd00cd, 0xcdcd00, 0xe5e5e5,
      0x7f7f7f, 0x5c5cff, 0x00ff00, 0x00ffff, 0xff0000, 0xff00ff, 0xffff00, 0xffffff}, 0xffffff},
    {"urxvt: black on white",
     {0x000000, 0x0000cd, 0x00cd00, 0x00cdcd, 0xcd0000, 0xcd00cd, 0xcdcd00, 0xfaebd7,
      0x404040, 0x0000ff, 0x00ff00, 0x00ffff, 0xff0000, 0xff00ff, 0xffff00, 0xffffff}, 0xffffff},
    {"st, xterm -rv: white on black",
     {0x000000, 0x0000ee, 0x00cd00, 0x00cdcd, 0xcd0000, 0xcd00cd, 0xcdcd00, 0xe5e5e5,
      0x7f7f7f, 0x5c5cff, 0x00ff00, 0x00ffff, 0xff0000, 0xff00ff, 0xffff00, 0xffffff}, 0x000000},
    {"kitty",
     {0x000000, 0x0d73cc, 0x19cb00, 0x0dcdcd, 0xcc0403, 0xcb1ed1, 0xcecb00, 0xdddddd,
      0x767676, 0x1a8fff, 0x23fd00, 0x14ffff, 0xf2201f, 0xfd28ff, 0xfffd00, 0xffffff}, 0x000000},
    {"alacritty",
     {0x1d1f21, 0x81a2be, 0xb5bd68, 0x8abeb7, 0xcc6666, 0xb294bb, 0xf0c674, 0xc5c8c6,
      0x666666, 0x7aa6da, 0xb9ca4a, 0x70c0b1, 0xd54e53, 0xc397d8, 0xe7c547, 0xeaeaea}, 0x1d1f21},
    {"the Linux console",
     {0x000000, 0x0000aa, 0x00aa00, 0x00aaaa, 0xaa0000, 0xaa00aa, 0xaa5500, 0xaaaaaa,
      0x555555, 0x5555ff, 0x55ff55, 0x55ffff, 0xff5555, 0xff55ff, 0xffff55, 0xffffff}, 0x000000},
    {"Windows console, Campbell, 07",
     {0x0c0c0c, 0x0037da, 0x13a10e, 0x3a96dd, 0xc50f1f, 0x881798, 0xc19c00, 0xcccccc,
      0x767676, 0x3b78ff, 0x16c60c, 0x61d6d6, 0xe74856, 0xb4009e, 0xf9f1a5, 0xf2f2f2}, 0x0c0c0c},
    {"Windows console, Campbell, F0",
     {0x0c0c0c, 0x0037da, 0x13a10e, 0x3a96dd, 0xc50f1f, 0x881798, 0xc19c00, 0xcccccc,
      0x767676, 0x3b78ff, 0x16c60c, 0x61d6d6, 0xe74856, 0xb4009e, 0xf9f1a5, 0xf2f2f2}, 0xf2f2f2},
    {"Windows console, classic, F0",
     {0x000000, 0x000080, 0x008000, 0x008080, 0x800000, 0x800080, 0x808000, 0xc0c0c0,
      0x808080, 0x0000ff, 0x00ff00, 0x00ffff, 0xff0000, 0xff00ff, 0xffff00, 0xffffff}, 0xffffff},
};
// clang-format on

double Luminance(unsigned rgb) {
  double sum = 0;
  const double weights[3] = {0.2126, 0.7152, 0.0722};
  for (int i = 0; i < 3; ++i) {
    // The shift runs 16, 8, 0, so i = 0, 1, 2 picks red, green, blue in the order of the weights.
    double c = ((rgb >> (16 - 8 * i)) & 0xFF) / 255.0;
    // For 0xcd00cd, 205 / 255 is 0.804, which becomes about 0.61 as light; red and blue together
    // weigh 0.2848, so the sum is about 0.174.
    sum += weights[i] * (c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
  }
  return sum;
}

// The lighter colour goes on top, so the order of the arguments does not matter and the ratio is
// at least 1. Black against white gives 1.05 / 0.05 = 21, the largest possible.
double Contrast(unsigned a, unsigned b) {
  double la = Luminance(a), lb = Luminance(b);
  return la > lb ? (la + 0.05) / (lb + 0.05) : (lb + 0.05) / (la + 0.05);
}

// Multiplying by 257 repeats the byte, 0x7f becoming 0x7f7f, so 0 stays 0 and 0xff reaches exactly
// 65535, the full range BackgroundOfRgb expects.
Background BackgroundOf(unsigned rgb) {
  return BackgroundOfRgb((rgb >> 16 & 0xFF) * 257, (rgb >> 8 & 0xFF) * 257, (rgb & 0xFF) * 257);
}

// Every grey and every pure colour of 8 bits, and 16-bit values around
// the point where the two backgrounds meet, fall where sRGB's own formula
// puts them.
TEST(Palette, TellsTheBackgroundAsTheLuminanceFormulaDoes) {
  auto reference = [](unsigned r, unsigned g, unsigned b) {
    auto linear = [](unsigned v) {
      double c = v / 65535.0;
      return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    double y = 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
    // The limit has to equal the one in BackgroundOfRgb; if only one of them moves, the greys
    // between the two limits fail.
    return y > 0.1791 ? Background::kLight : Background::kDark;
  };
  for (unsigned v = 0; v < 256; ++v) {
    unsigned w = v * 257;
    EXPECT_EQ(BackgroundOfRgb(w, w, w), reference(w, w, w)) << v;
    EXPECT_EQ(BackgroundOfRgb(w, 0, 0), reference(w, 0, 0)) << v;
    EXPECT_EQ(BackgroundOfRgb(0, w, 0), reference(0, w, 0)) << v;
    EXPECT_EQ(BackgroundOfRgb(0, 0, w), reference(0, 0, w)) << v;
  }
  // A grey crosses 0.1791 at about 0x75d4, inside this range. Steps of one find an error in the
  // power that the steps of 257 above would jump over.
  for (unsigned w = 0x7400; w < 0x7800; ++w)
    EXPECT_EQ(BackgroundOfRgb(w, w, w), reference(w, w, w));
}

// The program's colour numbers by role; the answer is typed in 15.
struct Message {
  // Colour numbers as the program writes them, before ShownColor maps them.
  int symbol, plain, capital;
};
constexpr Message kInformation = {9, 15, 7};
constexpr Message kError = {7, 12, 4};
constexpr int kAnswer = 15;
constexpr int kPrompt = 7;

// On a dark screen the program's own colours, as they were chosen; on a
// light one at least 4.5:1 for every text.
TEST(ShownColor, EveryTextReadsAtLeast4_5To1AndTheRolesStay) {
  for (const Palette& p : kPalettes) {
    // The checks below print colour numbers at most; the trace adds the palette in which one
    // failed.
    SCOPED_TRACE(p.name);
    Background background = BackgroundOf(p.background);
    auto contrast = [&](int color) {
      // The mapped number is looked up, not the original. On xterm's white, colour 9 becomes 5,
      // 0xcd00cd, and 1.05 / 0.224 gives about 4.69, just over the limit.
      return Contrast(p.rgb[ShownColor(static_cast<unsigned char>(color), background)],
                      p.background);
    };
    for (int color : {9, 15, 7, 12, 4}) {
      // No ratio is asked for on a dark screen, since the program's own colours may miss 4.5
      // there: colour 4 on the Linux console, 0xaa0000 on black, gives only about 2.7.
      if (background == Background::kDark)
        EXPECT_EQ(ShownColor(static_cast<unsigned char>(color), background), color);
      else
        EXPECT_GE(contrast(color), 4.5) << color;
    }
    // Colours are compared within one message, not across all five, because on a light screen 15
    // and 4 both become black. They stand in different messages, so the roles inside each one
    // still differ: 5, 0, 1 for information and 1, 4, 0 for errors.
    for (const Message& m : {kInformation, kError}) {
      unsigned char s = ShownColor(static_cast<unsigned char>(m.symbol), background);
      unsigned char c = ShownColor(static_cast<unsigned char>(m.capital), background);
      unsigned char t = ShownColor(static_cast<unsigned char>(m.plain), background);
      EXPECT_TRUE(s != c && c != t && s != t) << m.symbol << m.plain << m.capital;
    }
    // A hair of slack: equal contrasts differ in the last digits where one
    // is kept in an x87 register (a 32-bit x86 build).
    for (int color : {9, 7, 12, 4}) EXPECT_GE(contrast(kAnswer) + 1e-9, contrast(color)) << color;
    EXPECT_NE(ShownColor(kAnswer, background), ShownColor(kPrompt, background));
  }
}

// The dividing line is equal contrast, not half of the byte range: 0x7f7f7f has a luminance of
// about 0.21 and is light, while 0x595959 has about 0.10 and is dark.
TEST(Background, IsLightWhenNearerWhiteThanBlack) {
  struct Case {
    unsigned rgb;
    Background background;
  } cases[] = {
      {0xffffff, Background::kLight}, {0xf2f2f2, Background::kLight},
      {0xfdf6e3, Background::kLight},  // solarized light
      {0x000000, Background::kDark},  {0x1d1f21, Background::kDark},
      {0x002b36, Background::kDark},  // solarized dark
      {0x7f7f7f, Background::kLight}, {0x595959, Background::kDark},
  };
  for (const Case& c : cases) EXPECT_EQ(BackgroundOf(c.rgb), c.background) << std::hex << c.rgb;
}

// Only what follows the last semicolon counts, and it must be a whole number from 0 to 15. "12"
// fails for want of a semicolon, "0;1x" because strtol stops at the x, and "0;" because it reads
// no digit at all.
TEST(Background, FromColorFgBg) {
  struct Case {
    const char* value;
    bool known;
    // Compared only where known is true; in the other rows it just fills the field.
    Background background;
  } cases[] = {
      {"0;15", true, Background::kLight},
      {"15;0", true, Background::kDark},
      {"0;default;7", true, Background::kLight},
      {"7;6", true, Background::kDark},
      {"7;8", true, Background::kDark},
      {"0;9", true, Background::kLight},
      {"0;10", true, Background::kLight},
      {"15;default", false, Background::kDark},
      {"", false, Background::kDark},
      {"12", false, Background::kDark},
      {"0;16", false, Background::kDark},
      {"0;1x", false, Background::kDark},
      {"0;", false, Background::kDark},
      {"0;-1", false, Background::kDark},
  };
  for (const Case& c : cases) {
    Background background = Background::kDark;
    EXPECT_EQ(BackgroundOfColorFgBg(c.value, &background), c.known) << c.value;
    if (c.known) {
      EXPECT_EQ(background, c.background) << c.value;
    }
  }
  // A null value, which getenv gives for an unset variable, has to be refused before strrchr would
  // read through it.
  Background untouched = Background::kLight;
  EXPECT_FALSE(BackgroundOfColorFgBg(nullptr, &untouched));
}

// Answers as terminals give them, with keys typed before or among them.
TEST(Background, FromTheTerminalsAnswers) {
  struct Case {
    const char* name;
    // Built from a literal, so a zero byte would cut it short. A \x escape also takes in every hex
    // digit that follows, so a key such as a or 1 straight after \x1b needs a split literal.
    std::string bytes;
    Reply reply;
    // Rows that yield no colour say kDark, the value the variable starts with below.
    Background background;
  } cases[] = {
      {"white, 16 bits, BEL", "\x1b]11;rgb:ffff/ffff/ffff\a\x1b[?1;2c", Reply::kBackground,
       Background::kLight},
      {"black, ST", "\x1b]11;rgb:0000/0000/0000\x1b\\\x1b[?1;2c", Reply::kBackground,
       Background::kDark},
      {"8 bits, keys typed before it", "ab\x1b]11;rgb:fd/f6/e3\a", Reply::kBackground,
       Background::kLight},
      {"4 bits with an alpha", "\x1b]11;rgba:0/0/0/f\a", Reply::kBackground, Background::kDark},
      {"the colour cut short", "\x1b]11;rgb:ffff/ff", Reply::kNothingYet, Background::kDark},
      {"no end yet", "\x1b]11;rgb:ffff/ffff/ffff", Reply::kNothingYet, Background::kDark},
      {"an alpha, no end yet", "\x1b]11;rgba:0/0/0/f", Reply::kNothingYet, Background::kDark},
      {"only the attributes", "x\x1b[?64;1;2;6;22c", Reply::kAttributesOnly, Background::kDark},
      {"attributes cut short", "\x1b[?64;1", Reply::kNothingYet, Background::kDark},
      {"keys only", "abc\r", Reply::kNothingYet, Background::kDark},
      {"a colour in another form, then the attributes", "\x1b]11;#ffffff\a\x1b[?1;2c",
       Reply::kAttributesOnly, Background::kDark},
      // Each component's hex digits, 1 to 4 of them, scaled to the same
      // range; the weight of each (green the most, blue the least).
      {"upper-case hex", "\x1b]11;rgb:FFFF/FFFF/FFFF\a", Reply::kBackground, Background::kLight},
      {"A, a and 9 make a light grey", "\x1b]11;rgb:AAAA/aaaa/9999\a", Reply::kBackground,
       Background::kLight},
      {"1 digit: 6 dark", "\x1b]11;rgb:6/6/6\a", Reply::kBackground, Background::kDark},
      {"1 digit: 8 light", "\x1b]11;rgb:8/8/8\a", Reply::kBackground, Background::kLight},
      {"3 digits: 666 dark", "\x1b]11;rgb:666/666/666\a", Reply::kBackground, Background::kDark},
      {"3 digits: 888 light", "\x1b]11;rgb:888/888/888\a", Reply::kBackground, Background::kLight},
      {"just below the point", "\x1b]11;rgb:7474/7474/7474\a", Reply::kBackground,
       Background::kDark},
      {"just above it", "\x1b]11;rgb:7676/7676/7676\a", Reply::kBackground, Background::kLight},
      {"pure green is light", "\x1b]11;rgb:0/f/0\a", Reply::kBackground, Background::kLight},
      {"pure red is light", "\x1b]11;rgb:f/0/0\a", Reply::kBackground, Background::kLight},
      {"pure blue is dark", "\x1b]11;rgb:0/0/f\a", Reply::kBackground, Background::kDark},
      {"no red, but a light blue-green", "\x1b]11;rgb:0/d/f\a", Reply::kBackground,
       Background::kLight},
      // What is no colour gives none; the attributes after it say so.
      {"5 digits", "\x1b]11;rgb:fffff/fffff/fffff\a\x1b[?1;2c", Reply::kAttributesOnly,
       Background::kDark},
      {"an empty component", "\x1b]11;rgb:/ffff/ffff\a\x1b[?1;2c", Reply::kAttributesOnly,
       Background::kDark},
      {"no slash", "\x1b]11;rgb:ffff-ffff-ffff\a\x1b[?1;2c", Reply::kAttributesOnly,
       Background::kDark},
      {"bytes beside the digits: : @ ` g G", "\x1b]11;rgb:f:/@f/`f\a\x1b]11;rgb:fg/ff/fG\a\x1b[?c",
       Reply::kAttributesOnly, Background::kDark},
      {"attributes 0 and 9", "\x1b[?0;9c", Reply::kAttributesOnly, Background::kDark},
      {"a colon is no attribute", "\x1b[?1:2c\x1b[?/c", Reply::kNothingYet, Background::kDark},
  };
  // Components of different lengths meet on one scale: 6 of 15 and 0x666 of 0xfff both become
  // 0x6666, below the dividing grey, and 8 and 0x888 become 0x8888, above it. A malformed colour
  // does not end the scan: with five digits ReadComponent returns 0, the search moves on byte by
  // byte, and the attributes that follow decide the reply.
  for (const Case& c : cases) {
    Background background = Background::kDark;
    Reply reply = FindBackgroundReply(reinterpret_cast<const unsigned char*>(c.bytes.data()),
                                      c.bytes.size(), &background);
    EXPECT_EQ(reply, c.reply) << c.name;
    // Checked for every row, even without a colour: the white answer that lacks its end must leave
    // the variable dark, which shows that nothing is stored before the terminator is seen.
    EXPECT_EQ(background, c.background) << c.name;
  }
}

}  // namespace
