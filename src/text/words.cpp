#include "text/words.h"

namespace {

constexpr unsigned char kBlank = 32;

unsigned char Upper(unsigned char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c;
}

void TakeWordByte(LineWords& line, const ShortString& tag, unsigned char c) {
  if (line.words == 2) {
    std::size_t at = line.secondMatched;
    if (at < tag.length && Upper(c) == Upper(tag.bytes[at]))
      ++line.secondMatched;
    else
      line.secondDiffers = true;
  } else if (line.words == 3) {
    if (line.thirdLength < line.thirdCapacity)
      line.third[line.thirdLength++] = c;
    else
      line.thirdTooLong = true;
  }
}

}  // namespace

ShortString UpperString(const ShortString& s) {
  ShortString result;
  result.length = s.length;
  for (unsigned i = 0; i < s.length; ++i) result.bytes[i] = Upper(s.bytes[i]);
  return result;
}

void ScanLineWords(LineWords& line, const ShortString& tag, const unsigned char* bytes,
                   std::size_t count) {
  for (std::size_t i = 0; i < count && !line.secondDiffers && line.words < 4; ++i) {
    if (bytes[i] == kBlank) {
      // A second word that ends short of the tag is not the tag.
      if (line.words == 2 && line.secondMatched != tag.length) line.secondDiffers = true;
      line.afterBlank = true;
    } else {
      if (line.afterBlank) ++line.words;
      line.afterBlank = false;
      TakeWordByte(line, tag, bytes[i]);
    }
  }
}

TagMatch MatchSoFar(const LineWords& line, const ShortString& tag, bool lineEnded) {
  if (line.secondDiffers) return TagMatch::kNotNamed;
  // Past a second word that was the tag to its last byte.
  if (line.words > 2 || (line.words == 2 && line.afterBlank)) return TagMatch::kNamed;
  if (!lineEnded) return TagMatch::kUnsettled;
  // The line ended inside its second word, or before one began (no byte matched).
  return line.secondMatched == tag.length ? TagMatch::kNamed : TagMatch::kNotNamed;
}
