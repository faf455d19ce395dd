#include "text/words.h"

#include <bit>
#include <cstdint>

#include "text/byte_search.h"

namespace {

constexpr unsigned char kBlank = 32;

unsigned char Upper(unsigned char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c;
}

// Keeps the bytes of the word being scanned, if it is the second or third.
void KeepWordBytes(WordScan& scan, const unsigned char* bytes, std::size_t count) {
  if (scan.words == 2) {
    std::size_t room = kShortStringCapacity - scan.secondWord.length;
    if (count > room) scan.secondWordLong = true;
    AppendBytes(scan.secondWord, bytes, count);
  } else if (scan.words == 3) {
    std::size_t room = scan.thirdCapacity - scan.thirdLength;
    if (count > room) {
      scan.thirdWordLong = true;
      count = room;
    }
    std::memcpy(scan.third + scan.thirdLength, bytes, count);
    scan.thirdLength += count;
  }
}

// Skips blanks; at the start of a word counts it. Gives the bytes taken.
std::size_t TakeBlanks(WordScan& scan, const unsigned char* bytes, std::size_t count) {
  std::size_t i = 0;
  while (i < count && bytes[i] == kBlank) ++i;
  if (i < count) {
    scan.afterBlank = false;
    ++scan.words;
  }
  return i;
}

// Takes the rest of the current word, and the blank after it when the
// bytes hold one. Gives the bytes taken.
std::size_t TakeWord(WordScan& scan, const unsigned char* bytes, std::size_t count) {
  std::size_t run = FindByte(bytes, count, kBlank);
  KeepWordBytes(scan, bytes, run);
  if (run == count) return count;
  scan.afterBlank = true;
  return run + 1;
}

}  // namespace

ShortString UpperString(const ShortString& s) {
  ShortString result;
  result.length = s.length;
  for (unsigned i = 0; i < s.length; ++i) result.bytes[i] = Upper(s.bytes[i]);
  return result;
}

bool SameTag(const ShortString& word, const ShortString& tag) {
  if (word.length != tag.length) return false;
  for (unsigned i = 0; i < word.length; ++i)
    if (Upper(word.bytes[i]) != Upper(tag.bytes[i])) return false;
  return true;
}

bool SecondWordIsNotTag(const unsigned char* bytes, std::size_t count, bool lineEnds,
                        const ShortString& tag) {
  // A bit per byte: set for a byte of a word; blanks and bytes past the
  // count (or past the 32) clear. Adding a run's lowest bit to it clears
  // the run and sets the bit past its end.
  std::uint64_t inRange = count >= 32 ? 0xffffffffu : (1ull << count) - 1;
  std::uint64_t wordBytes = ~EqualBits32(bytes, kBlank) & inRange;
  std::uint64_t later = wordBytes & (wordBytes + (wordBytes & -wordBytes));  // the first word gone
  if (later == 0) return false;  // no second word in sight
  std::uint64_t secondFirst = later & -later;
  unsigned secondStart = std::countr_zero(secondFirst);
  unsigned secondEnd = std::countr_zero(later + secondFirst);
  unsigned length = secondEnd - secondStart;
  if (length > tag.length) return true;  // whatever follows
  // A word that reaches the end of the range may go on past it, unless the
  // line ends there.
  if (secondEnd >= 32 || (secondEnd >= count && !lineEnds)) return false;
  if (length != tag.length) return true;
  for (unsigned i = 0; i < length; ++i)
    if (Upper(bytes[secondStart + i]) != Upper(tag.bytes[i])) return true;
  return false;
}

void StartWordScan(WordScan& scan, unsigned char* thirdBuffer, std::size_t thirdCapacity) {
  scan.words = 0;
  scan.afterBlank = true;
  scan.secondWord.length = 0;
  scan.secondWordLong = false;
  scan.third = thirdBuffer;
  scan.thirdCapacity = thirdCapacity;
  scan.thirdLength = 0;
  scan.thirdWordLong = false;
}

void ScanWordBytes(WordScan& scan, const unsigned char* bytes, std::size_t count) {
  std::size_t i = 0;
  while (i < count && scan.words < 4) {
    if (scan.afterBlank) {
      i += TakeBlanks(scan, bytes + i, count - i);
      if (scan.afterBlank || scan.words == 4) return;  // past the third word nothing is kept
    }
    i += TakeWord(scan, bytes + i, count - i);
  }
}

std::size_t ScanToSecondWordEnd(WordScan& scan, const unsigned char* bytes, std::size_t count,
                                std::size_t enough) {
  std::size_t i = 0;
  while (i < count) {
    if (scan.afterBlank) {
      i += TakeBlanks(scan, bytes + i, count - i);
      if (scan.afterBlank) return count;
    }
    if (scan.words == 2) {
      // Never past the Enough-th byte: whatever follows it, it settles the word.
      std::size_t limit = enough - scan.secondWord.length;
      std::size_t run = FindByte(bytes + i, count - i, kBlank);
      if (run >= limit) {
        // Settled by its length alone: its bytes would never be compared.
        scan.secondWordLong = true;
        return i + limit;
      }
      KeepWordBytes(scan, bytes + i, run);
      i += run;
      if (i == count) return count;
      scan.afterBlank = true;
      return i + 1;
    } else {
      i += TakeWord(scan, bytes + i, count - i);
    }
  }
  return i;
}
