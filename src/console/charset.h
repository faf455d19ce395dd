// The character set of an 8-bit terminal (KOI8-R, CP1251, ISO-8859-5...),
// as the locale names it: each code page 866 byte drawn as its character
// in that set, and each byte typed in that set taken back to code page 866.
#pragma once

struct EightBitCharset {
  // The byte that draws each code page 866 byte: the set's own, else its
  // nearest, else '?'; never a byte 0-31, 127 or 128-159, so no byte
  // written ever acts on the terminal.
  unsigned char shown[256];
  // The code page 866 byte of each typed byte 128-255 (at [byte - 128]);
  // 0 where the character has none.
  unsigned char typed[128];
};

// True, with the tables filled, when the locale's character set
// (LC_CTYPE from the environment) is an 8-bit one; false for UTF-8, for
// C and POSIX (whose terminals are most often UTF-8 all the same), and
// where the set cannot be converted.
bool FindEightBitCharset(EightBitCharset* charset);
