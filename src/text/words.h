// The words of an area line: runs of bytes other than the blank (32).
// None of these routines fails; out-of-range arguments give 0 or the
// empty string, and no byte outside positions 1..Length is read.
#pragma once

#include <cstddef>

#include "text/short_string.h"

// Position where the N-th word counted from Start begins, 0 when none.
unsigned char WordPosition(const ShortString& s, unsigned char n, unsigned char start);

// Count consecutive words of S beginning with word First, with the
// blanks between them as S has them.
ShortString ExtractWords(const ShortString& s, unsigned char count, unsigned char first);

// a..z raised to A..Z; every other byte, 128..255 included, unchanged.
ShortString UpperString(const ShortString& s);

// True when the second word of Line is Tag, a..z compared without case.
bool NamesArea(const ShortString& line, const ShortString& tag);

// True when Word equals Tag with a..z compared without case.
bool SameTag(const ShortString& word, const ShortString& tag);

// Finds the second and third words of a line of any length while its
// bytes stream past, holding only a bounded part of each: the second
// word up to 255 bytes, the third up to the capacity of a caller's buffer.
struct WordScan {
  unsigned words = 0;       // word starts seen so far, counting stops at 4
  bool afterBlank = true;   // the line start counts as a blank before it
  ShortString secondWord;
  bool secondWordLong = false;  // longer than 255 bytes
  unsigned char* third = nullptr;
  std::size_t thirdCapacity = 0;
  std::size_t thirdLength = 0;
  bool thirdWordLong = false;   // did not fit the caller's buffer
};

void StartWordScan(WordScan& scan, unsigned char* thirdBuffer, std::size_t thirdCapacity);

// One byte of the line. Inline: it runs for the head of every line read.
inline void ScanWordByte(WordScan& scan, unsigned char c) {
  if (c == ' ') {
    scan.afterBlank = true;
    return;
  }
  if (scan.afterBlank) {
    scan.afterBlank = false;
    if (scan.words < 4) ++scan.words;
  }
  if (scan.words == 2) {
    if (scan.secondWord.length < kShortStringCapacity)
      scan.secondWord.bytes[scan.secondWord.length++] = c;
    else
      scan.secondWordLong = true;
  } else if (scan.words == 3) {
    if (scan.thirdLength < scan.thirdCapacity)
      scan.third[scan.thirdLength++] = c;
    else
      scan.thirdWordLong = true;
  }
}

void ScanWordBytes(WordScan& scan, const unsigned char* bytes, std::size_t count);

// True once the second word has ended: a blank or a third word followed it.
inline bool SecondWordEnded(const WordScan& scan) {
  return scan.words > 2 || (scan.words == 2 && scan.afterBlank);
}
