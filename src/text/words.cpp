#include "text/words.h"

namespace {

constexpr unsigned char kBlank = 32;

unsigned char ByteAt(const ShortString& s, unsigned position) { return s.bytes[position - 1]; }

}  // namespace

unsigned char WordPosition(const ShortString& s, unsigned char n, unsigned char start) {
  if (s.length == 0 || n == 0 || start == 0 || start > s.length) return 0;
  unsigned found = 0;
  bool afterBlank = true;  // as though a blank stood just before Start
  for (unsigned position = start; position <= s.length; ++position) {
    if (ByteAt(s, position) == kBlank) {
      afterBlank = true;
    } else if (afterBlank) {
      afterBlank = false;
      if (++found == n) return static_cast<unsigned char>(position);
    }
  }
  return 0;
}

ShortString ExtractWords(const ShortString& s, unsigned char count, unsigned char first) {
  ShortString result;
  if (s.length == 0) return result;
  unsigned begin = WordPosition(s, first, 1);
  if (begin == 0 || count == 0) return result;
  // Position 256 is one past the longest string, so positions are unsigned.
  unsigned next = 0;
  if (count < 255) next = WordPosition(s, static_cast<unsigned char>(count + 1), static_cast<unsigned char>(begin));
  unsigned end = next != 0 ? next - 1 : s.length;
  while (ByteAt(s, end) == kBlank) --end;  // stops at Begin, which is no blank
  AppendBytes(result, s.bytes + begin - 1, end - begin + 1);
  return result;
}

ShortString UpperString(const ShortString& s) {
  ShortString result;
  result.length = s.length;
  for (unsigned i = 0; i < s.length; ++i) {
    unsigned char c = s.bytes[i];
    result.bytes[i] = (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c;
  }
  return result;
}

bool SameTag(const ShortString& word, const ShortString& tag) {
  return SameString(UpperString(word), UpperString(tag));
}

bool NamesArea(const ShortString& line, const ShortString& tag) {
  return SameTag(ExtractWords(line, 1, 2), tag);
}

// Lengths and flags only: the word buffers are not cleared for every line.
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
  // Past the third word nothing more is kept: only the line end matters.
  for (std::size_t i = 0; i < count && scan.words < 4; ++i) ScanWordByte(scan, bytes[i]);
}
