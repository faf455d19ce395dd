#include "console/palette.h"

#include <cstdlib>
#include <cstring>

namespace {

// Only the five colours the program writes move; the roles they play:
//   15  the answer, plain text of messages
//    7  the prompt, capitals of messages, symbols of the error message
//    9  symbols of messages
//   12  plain text of the error message
//    4  capitals of the error message
// On a dark screen, the screen they were chosen for, every colour is
// itself. On a light screen white becomes black, light grey blue, light
// blue magenta, light red red and red black.

unsigned char OnLight(unsigned char color) {
  switch (color) {
    case 15:
      return 0;
    case 7:
      return 1;
    case 9:
      return 5;
    case 12:
      return 4;
    case 4:
      return 0;
    default:
      return color;
  }
}

// X to the power 2.4 for X in (0, 1]: X squared times the fifth root of X
// squared, the root by Newton's steps from above; no maths library is
// loaded for one power.
double PowerTwoPointFour(double x) {
  double square = x * x, root = 1;
  for (int step = 0; step < 30; ++step) {
    double fourth = root * root * root * root;
    root = (4 * root + square / fourth) / 5;
  }
  return square * root;
}

// The sRGB component, 0-65535, as light.
double Linear(unsigned component) {
  double c = component / 65535.0;
  return c <= 0.04045 ? c / 12.92 : PowerTwoPointFour((c + 0.055) / 1.055);
}

int HexDigit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One component of rgb:R/G/B, 1 to 4 hex digits, scaled to 0-65535; the
// position after it, or 0 when there is none.
std::size_t ReadComponent(const unsigned char* bytes, std::size_t at, std::size_t length,
                          unsigned* value) {
  unsigned v = 0;
  int digits = 0;
  for (; at < length && digits < 5 && HexDigit(bytes[at]) >= 0; ++at, ++digits)
    v = v * 16 + static_cast<unsigned>(HexDigit(bytes[at]));
  if (digits == 0 || digits > 4) return 0;
  unsigned most = (1u << (4 * digits)) - 1;
  *value = v * 65535u / most;
  return at;
}

bool StartsWith(const unsigned char* bytes, std::size_t at, std::size_t length, const char* text) {
  std::size_t n = std::strlen(text);
  return at + n <= length && std::memcmp(bytes + at, text, n) == 0;
}

// The colour of an OSC 11 answer that starts at At (ESC ] 11 ;), ended
// by BEL or ESC \; false while it is incomplete or when it gives none.
bool ReadColorAnswer(const unsigned char* bytes, std::size_t at, std::size_t length,
                     Background* background) {
  at += 5;
  if (StartsWith(bytes, at, length, "rgba:"))
    at += 5;
  else if (StartsWith(bytes, at, length, "rgb:"))
    at += 4;
  else
    return false;
  unsigned rgb[3];
  for (int i = 0; i < 3; ++i) {
    if (i > 0 && (at >= length || bytes[at++] != '/')) return false;
    at = ReadComponent(bytes, at, length, &rgb[i]);
    if (at == 0) return false;
  }
  while (at < length && bytes[at] != 7 && bytes[at] != 27) ++at;  // an alpha, if any
  if (at == length) return false;
  *background = BackgroundOfRgb(rgb[0], rgb[1], rgb[2]);
  return true;
}

// ESC [ ? digits and ; c: the answer to the request for attributes.
bool IsAttributesAnswer(const unsigned char* bytes, std::size_t at, std::size_t length) {
  if (!StartsWith(bytes, at, length, "\x1b[?")) return false;
  for (at += 3; at < length; ++at) {
    if (bytes[at] == 'c') return true;
    if (!((bytes[at] >= '0' && bytes[at] <= '9') || bytes[at] == ';')) return false;
  }
  return false;
}

}  // namespace

unsigned char ShownColor(unsigned char color, Background background) {
  return background == Background::kLight ? OnLight(color) : color;
}

// Light when black text would contrast more than white text: relative
// luminance above the point where both give the same ratio.
Background BackgroundOfRgb(unsigned red, unsigned green, unsigned blue) {
  double luminance = 0.2126 * Linear(red) + 0.7152 * Linear(green) + 0.0722 * Linear(blue);
  return luminance > 0.1791 ? Background::kLight : Background::kDark;
}

Background BackgroundOfPaletteColor(int color) {
  bool light = color == 7 || color >= 9;
  return light ? Background::kLight : Background::kDark;
}

bool BackgroundOfColorFgBg(const char* value, Background* background) {
  if (value == nullptr) return false;
  const char* last = std::strrchr(value, ';');
  if (last == nullptr) return false;
  ++last;
  char* end = nullptr;
  long color = std::strtol(last, &end, 10);
  if (end == last || *end != 0 || color < 0 || color > 15) return false;
  *background = BackgroundOfPaletteColor(static_cast<int>(color));
  return true;
}

Reply FindBackgroundReply(const unsigned char* bytes, std::size_t length, Background* background) {
  for (std::size_t at = 0; at < length; ++at) {
    if (StartsWith(bytes, at, length, "\x1b]11;") && ReadColorAnswer(bytes, at, length, background))
      return Reply::kBackground;
    // The terminal answers in order: the attributes after no colour answer.
    if (IsAttributesAnswer(bytes, at, length)) return Reply::kAttributesOnly;
  }
  return Reply::kNothingYet;
}
