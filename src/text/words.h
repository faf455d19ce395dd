// The words of an area line: runs of bytes other than the blank (32).
// A line of SQUISH.CFG passes here while it streams, so the words are
// found in spans of it as they come, holding only a bounded part of each.
#pragma once

#include <cstddef>

#include "text/short_string.h"

// a..z raised to A..Z; every other byte, 128..255 included, unchanged.
ShortString UpperString(const ShortString& s);

// True when Word equals Tag with a..z compared without case.
bool SameTag(const ShortString& word, const ShortString& tag);

// Finds the second and third words of a line of any length while its
// bytes stream past: the second word up to 255 bytes, the third up to the
// capacity of a caller's buffer.
struct WordScan {
  // As for ShortString: making one per line must not clear its 255 bytes.
  WordScan() {}
  unsigned words = 0;      // word starts seen so far, counting stops at 4
  bool afterBlank = true;  // the line start counts as a blank before it
  ShortString secondWord;
  bool secondWordLong = false;  // longer than 255 bytes, or than a scan asked for
  unsigned char* third = nullptr;
  std::size_t thirdCapacity = 0;
  std::size_t thirdLength = 0;
  bool thirdWordLong = false;  // did not fit the caller's buffer
};

// Lengths and flags only: the word buffers are not cleared for every line.
void StartWordScan(WordScan& scan, unsigned char* thirdBuffer, std::size_t thirdCapacity);

// The next bytes of the line; nothing past the third word is looked at.
void ScanWordBytes(WordScan& scan, const unsigned char* bytes, std::size_t count);

// The next bytes of the line, up to the byte that settles the second word:
// the blank after it, or its Enough-th byte (a caller comparing it with a
// tag needs no more than one byte past the tag's length). Gives the bytes
// taken; all Count of them when the second word is not settled yet. A word
// of Enough bytes or more is marked long, and its bytes are not kept.
std::size_t ScanToSecondWordEnd(WordScan& scan, const unsigned char* bytes, std::size_t count,
                                std::size_t enough);

// True when the second word of the line whose first Count bytes these are
// lies within its first 32 bytes, or passes them, and is not Tag (a..z
// compared without case); LineEnds tells that the line ends after the
// Count. False when that takes more bytes, or when the word is the tag:
// ScanToSecondWordEnd decides then. 32 bytes from Bytes on must be
// readable, whatever those past the Count hold.
bool SecondWordIsNotTag(const unsigned char* bytes, std::size_t count, bool lineEnds,
                        const ShortString& tag);

// True once the second word has ended: a blank or a third word followed it.
inline bool SecondWordEnded(const WordScan& scan) {
  return scan.words > 2 || (scan.words == 2 && scan.afterBlank);
}
