// glibc's iconv converts between the code page 866 characters and the
// locale's set, one character at a time, once at start-up.
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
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

void FillTables(iconv_t toSet, iconv_t fromSet, EightBitCharset* charset) {
  for (int b = 0; b < 256; ++b) {
    int shown = ByteInSet(toSet, GlyphOfByte(static_cast<unsigned char>(b)));
    // A control of the set (C0, DEL, C1 in ISO-8859) would act on the terminal.
    bool control = shown < 0x20 || shown == 0x7F ||
                   (shown >= 0x80 && shown <= 0x9F &&
                    CharacterOfByte(fromSet, static_cast<unsigned char>(shown)) < 0xA0);
    charset->shown[b] = control ? '?' : static_cast<unsigned char>(shown);
  }
  for (int b = 128; b < 256; ++b) {
    char32_t character = CharacterOfByte(fromSet, static_cast<unsigned char>(b));
    int typed = character == 0 ? -1 : ByteOfTypedCharacter(character);
    charset->typed[b - 128] = typed < 0 ? 0 : static_cast<unsigned char>(typed);
  }
}

}  // namespace

bool FindEightBitCharset(EightBitCharset* charset) {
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
