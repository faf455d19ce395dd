/*
 * Builds the one-line failure report in the caller's buffer, each helper returning the length it
 * wrote so the next piece starts there.
 */
#include "app/failure_report.h"

#include <cstring>

#include "text/character_codes.h"

namespace {

std::size_t Put(char* out, const char* text) {
  std::size_t n = std::strlen(text);
  std::memcpy(out, text, n);
  return n;
}

std::size_t PutDecimal(char* out, int value) {
  char digits[12];
  std::size_t n = 0;
  // Negative numbers are built from negative digits so the lowest int fits.
  bool negative = value < 0;
  // Runs once even for 0, giving "0"; digits come lowest first and are reversed below.
  do {
    int digit = value % 10;
    digits[n++] = static_cast<char>('0' + (negative ? -digit : digit));
    value /= 10;
  } while (value != 0);
  std::size_t length = 0;
  if (negative) out[length++] = '-';
  while (n > 0) out[length++] = digits[--n];
  return length;
}

std::size_t PutHex8(char* out, std::uint32_t value) {
  for (int i = 7; i >= 0; --i, value >>= 4) out[i] = kHexDigits[value & 0xF];
  return 8;
}

}  // namespace

// No end byte is written, so callers need the returned length; the longest report takes 46 bytes.
std::size_t FormatFailureReport(int error, std::uint32_t place, char* out) {
  std::size_t n = Put(out, "Runtime error ");
  n += PutDecimal(out + n, error);
  n += Put(out + n, " at ");
  n += PutHex8(out + n, place);
  n += Put(out + n, " TID=1.\r\n");
  return n;
}
