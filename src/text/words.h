// The words of an area line: runs of bytes other than the blank (32).
// A line of SQUISH.CFG passes here while it streams, in pieces of any
// size, so its words are taken as they come: the second is compared with
// the tag byte by byte and never held, the third is kept in a buffer of
// the caller's.
#pragma once

#include <cstddef>

#include "text/short_string.h"

// a..z raised to A..Z; every other byte, 128..255 included, unchanged.
ShortString UpperString(const ShortString& s);

// What the bytes of a line taken so far tell of its words.
struct LineWords {
  unsigned words = 0;             // word starts seen; counting stops at the fourth
  bool afterBlank = true;         // the line start counts as a blank before it
  std::size_t secondMatched = 0;  // bytes of the second word, each the tag's own
  bool secondDiffers = false;     // the second word is not the tag
  unsigned char* third = nullptr;
  std::size_t thirdCapacity = 0;
  std::size_t thirdLength = 0;
  bool thirdTooLong = false;  // did not fit the caller's buffer
};

// Takes the next bytes of the line, a..z compared without case. Stops
// looking once the second word is known not to be Tag, and after the
// third word, so a line of any length costs only its first words.
void ScanLineWords(LineWords& line, const ShortString& tag, const unsigned char* bytes,
                   std::size_t count);

enum class TagMatch { kUnsettled, kNamed, kNotNamed };

// Whether the line names Tag, its second word equal to it, as far as the
// bytes taken tell; LineEnded says that no more follow.
TagMatch MatchSoFar(const LineWords& line, const ShortString& tag, bool lineEnded);
