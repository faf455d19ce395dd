// glibc's iconv converts between the code page 866 characters and the
// locale's set, one character at a time, once at start-up.
#include <ctype.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>

#include "console/charset.h"
#include "console/cp866.h"

namespace {

// A single byte of the set for Character, or -1 when it takes none or more.
int ByteInSet(iconv_t toSet, char32_t character) {
  wchar_t in[1] = {static_cast<wchar_t>(character)};
  char out[8];
  char* inBytes = reinterpret_cast<char*>(in);
  char* outBytes = out;
  size_t inLeft = sizeof in, outLeft = sizeof out;
  iconv(toSet, nullptr, nullptr, nullptr, nullptr);
  if (iconv(toSet, &inBytes, &inLeft, &outBytes, &outLeft) == static_cast<size_t>(-1)) return -1;
  if (outBytes - out != 1) return -1;
  return static_cast<unsigned char>(out[0]);
}

// The character a byte of the set stands for, or 0 when it stands for none.
char32_t CharacterOfByte(iconv_t fromSet, unsigned char byte) {
  char in[1] = {static_cast<char>(byte)};
  wchar_t out[2] = {0, 0};
  char* inBytes = in;
  char* outBytes = reinterpret_cast<char*>(out);
  size_t inLeft = 1, outLeft = sizeof out;
  iconv(fromSet, nullptr, nullptr, nullptr, nullptr);
  if (iconv(fromSet, &inBytes, &inLeft, &outBytes, &outLeft) == static_cast<size_t>(-1)) return 0;
  return outLeft == sizeof out - sizeof(wchar_t) ? static_cast<char32_t>(out[0]) : 0;
}

// Bytes that act on a terminal whatever the set calls them: C0, DEL, and
// 128-159, which an 8-bit terminal (xterm in KOI8-R) takes as C1 controls
// although KOI8-R draws box and shade characters there.
bool ActsOnTerminal(int byte) {
  return byte < 0x20 || byte == 0x7F || (byte >= 0x80 && byte <= 0x9F);
}

// What comes nearest a character that a set lacks or keeps in 128-159,
// best first: the double box lines for the single ones (KOI8-R keeps only
// the double ones above 159), then plain ASCII.
struct Nearest {
  char16_t character;
  char16_t instead[2];
};
// clang-format off
constexpr Nearest kNearest[] = {
    {0x2500, {0x2550, '-'}}, {0x2502, {0x2551, '|'}}, {0x250C, {0x2554, '+'}},
    {0x2510, {0x2557, '+'}}, {0x2514, {0x255A, '+'}}, {0x2518, {0x255D, '+'}},
    {0x251C, {0x2560, '+'}}, {0x2524, {0x2563, '+'}}, {0x252C, {0x2566, '+'}},
    {0x2534, {0x2569, '+'}}, {0x253C, {0x256C, '+'}}, {0x2550, {'=', 0}},
    {0x2551, {'|', 0}},      {0x00A0, {' ', 0}},      {0x2219, {0x00B7, '.'}},
    {0x00B7, {'.', 0}},
};
// clang-format on

// The byte that draws Character in the set without acting on the
// terminal: its own, the nearest one's, or '?'.
unsigned char ShownInSet(iconv_t toSet, char32_t character) {
  int shown = ByteInSet(toSet, character);
  if (shown >= 0 && !ActsOnTerminal(shown)) return static_cast<unsigned char>(shown);
  for (const Nearest& nearest : kNearest) {
    if (nearest.character != character) continue;
    for (char16_t instead : nearest.instead) {
      shown = instead == 0 ? -1 : ByteInSet(toSet, instead);
      if (shown >= 0 && !ActsOnTerminal(shown)) return static_cast<unsigned char>(shown);
    }
  }
  return '?';
}

void FillTables(iconv_t toSet, iconv_t fromSet, EightBitCharset* charset) {
  for (int b = 0; b < 256; ++b)
    charset->shown[b] = ShownInSet(toSet, GlyphOfByte(static_cast<unsigned char>(b)));
  for (int b = 128; b < 256; ++b) {
    char32_t character = CharacterOfByte(fromSet, static_cast<unsigned char>(b));
    int typed = character == 0 ? -1 : ByteOfTypedCharacter(character);
    charset->typed[b - 128] = typed < 0 ? 0 : static_cast<unsigned char>(typed);
  }
}

// The locale's name as the C library takes it for the character set.
const char* LocaleName() {
  static const char* const kVariables[] = {"LC_ALL", "LC_CTYPE", "LANG"};
  for (const char* variable : kVariables) {
    const char* value = getenv(variable);
    if (value != nullptr && value[0] != 0) return value;
  }
  return "";
}

// A name whose set part says UTF-8 (C.UTF-8, en_US.utf8@euro) names a
// UTF-8 locale or none the C library would load, which it checks against
// the name: UTF-8 either way, with no locale file read. The part compared
// as the C library does, without case or punctuation.
bool NamesUtf8(const char* name) {
  const char* set = strchr(name, '.');
  if (set == nullptr || strchr(name, '/') != nullptr) return false;
  char normal[5] = "";
  size_t length = 0;
  for (++set; *set != 0 && *set != '@'; ++set) {
    if (!isalnum(static_cast<unsigned char>(*set))) continue;
    if (length == 4) return false;
    normal[length++] = static_cast<char>(tolower(static_cast<unsigned char>(*set)));
  }
  return strcmp(normal, "utf8") == 0;
}

}  // namespace

bool FindEightBitCharset(EightBitCharset* charset) {
  if (NamesUtf8(LocaleName())) return false;
  if (setlocale(LC_CTYPE, "") == nullptr) return false;
  char set[64] = "";
  const char* named = nl_langinfo(CODESET);
  if (named != nullptr && strlen(named) < sizeof set) strcpy(set, named);
  if (set[0] == 0 || strcmp(set, "UTF-8") == 0 || strcmp(set, "ANSI_X3.4-1968") == 0) {
    setlocale(LC_CTYPE, "C");
    return false;
  }
  // WCHAR_T: UTF-32 in the machine's own byte order.
  iconv_t toSet = iconv_open(set, "WCHAR_T");
  iconv_t fromSet = iconv_open("WCHAR_T", set);
  bool opened = toSet != reinterpret_cast<iconv_t>(-1) && fromSet != reinterpret_cast<iconv_t>(-1);
  if (opened) FillTables(toSet, fromSet, charset);
  if (toSet != reinterpret_cast<iconv_t>(-1)) iconv_close(toSet);
  if (fromSet != reinterpret_cast<iconv_t>(-1)) iconv_close(fromSet);
  setlocale(LC_CTYPE, "C");  // nothing else the program does may depend on it
  return opened;
}
