#include "text/words.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

namespace {

// The reference model: the area-line routines on whole short strings, as
// the words of a line are defined (positions from 1, a blank before the
// start). The streaming scan, which the program uses, must settle the same
// match and find the same third word in a line fed in pieces of any size.
namespace reference {

constexpr unsigned char kBlank = 32;

unsigned char ByteAt(const ShortString& s, unsigned position) {
  return s.bytes[position - 1];
}

// Position where the N-th word counted from Start begins, 0 when none.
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

// Count consecutive words of S beginning with word First, with the blanks
// between them as S has them.
ShortString ExtractWords(const ShortString& s, unsigned char count, unsigned char first) {
  ShortString result;
  if (s.length == 0) return result;
  unsigned begin = WordPosition(s, first, 1);
  if (begin == 0 || count == 0) return result;
  // Position 256 is one past the longest string, so positions are unsigned.
  unsigned next = 0;
  if (count < 255)
    next =
        WordPosition(s, static_cast<unsigned char>(count + 1), static_cast<unsigned char>(begin));
  unsigned end = next != 0 ? next - 1 : s.length;
  while (ByteAt(s, end) == kBlank) --end;  // stops at Begin, which is no blank
  AppendBytes(result, s.bytes + begin - 1, end - begin + 1);
  return result;
}

// Same length and the same byte at every position.
bool SameString(const ShortString& a, const ShortString& b) {
  return a.length == b.length && std::memcmp(a.bytes, b.bytes, a.length) == 0;
}

// True when the second word of Line is Tag, a..z compared without case.
bool NamesArea(const ShortString& line, const ShortString& tag) {
  return SameString(UpperString(ExtractWords(line, 1, 2)), UpperString(tag));
}

}  // namespace reference

using reference::ExtractWords;
using reference::NamesArea;
using reference::WordPosition;

ShortString S(const std::string& text) {
  ShortString s;
  AppendBytes(s, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  return s;
}

std::string Str(const ShortString& s) {
  return std::string(reinterpret_cast<const char*>(s.bytes), s.length);
}

TEST(ExtractWords, TakesSecondAndThirdWordsOfAreaLines) {
  struct Case {
    std::string line, second, third;
  } cases[] = {
      {"", "", ""},
      {"     ", "", ""},
      {"K", "", ""},
      {"K ", "", ""},
      {"K TAG", "TAG", ""},
      {"   K   TAG   PATH   ", "TAG", "PATH"},
      {"K TAG PATH -OPT X", "TAG", "PATH"},
      {"K\tTAG\tPATH", "", ""},
      {"K TAG\tX PATH", "TAG\tX", "PATH"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Str(ExtractWords(S(c.line), 1, 2)), c.second) << c.line;
    EXPECT_EQ(Str(ExtractWords(S(c.line), 1, 3)), c.third) << c.line;
  }
}

TEST(ExtractWords, KeepsBlanksBetweenTakenWordsOnly) {
  ShortString s = S(" A  B   C ");
  struct Case {
    unsigned char count, first;
    std::string expected;
  } cases[] = {
      {2, 1, "A  B"}, {5, 2, "B   C"}, {255, 1, "A  B   C"}, {0, 1, ""}, {1, 0, ""}, {1, 4, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Str(ExtractWords(s, c.count, c.first)), c.expected)
        << int(c.count) << "," << int(c.first);
}

TEST(WordPosition, CountsWordsFromStart) {
  ShortString s = S("ABC DE");
  struct Case {
    unsigned char n, start, expected;
  } cases[] = {
      {1, 1, 1}, {2, 1, 5}, {3, 1, 0}, {1, 2, 2}, {2, 2, 5}, {1, 4, 5},
      {2, 4, 0}, {1, 6, 6}, {1, 7, 0}, {0, 1, 0}, {1, 0, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(WordPosition(s, c.n, c.start), c.expected) << int(c.n) << "," << int(c.start);
  EXPECT_EQ(WordPosition(S(""), 1, 1), 0);
}

TEST(ExtractWords, HandlesStringsOfFullLength) {
  std::string padded = "K TAG PATH" + std::string(245, ' ');
  EXPECT_EQ(Str(ExtractWords(S(padded), 1, 2)), "TAG");
  EXPECT_EQ(Str(ExtractWords(S(padded), 1, 3)), "PATH");

  std::string tagOnly = "K TAG" + std::string(250, ' ');
  EXPECT_TRUE(NamesArea(S(tagOnly), S("TAG")));
  EXPECT_EQ(Str(ExtractWords(S(tagOnly), 1, 3)), "");

  std::string longWord(249, 'w');
  ShortString lastWord = S("K TAG " + longWord);
  ASSERT_EQ(lastWord.length, 255);
  EXPECT_EQ(Str(ExtractWords(lastWord, 1, 3)), longWord);

  std::string oneWord(255, 'x');
  EXPECT_EQ(Str(ExtractWords(S(oneWord), 1, 2)), "");
  EXPECT_EQ(Str(ExtractWords(S(oneWord), 1, 1)), oneWord);
}

TEST(UpperString, RaisesOnlyAsciiSmallLetters) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  std::string raised = Str(UpperString(S(all.substr(0, 255))));
  ASSERT_EQ(raised.size(), 255u);
  for (int b = 0; b < 255; ++b) {
    unsigned char expected =
        (b >= 'a' && b <= 'z') ? static_cast<unsigned char>(b - 32) : static_cast<unsigned char>(b);
    EXPECT_EQ(static_cast<unsigned char>(raised[b]), expected) << b;
  }
  EXPECT_EQ(UpperString(S("")).length, 0);
}

TEST(NamesArea, ComparesSecondWordIgnoringCaseOfAsciiLettersOnly) {
  struct Case {
    std::string line, tag;
    bool names;
  } cases[] = {
      {"K tag PATH", "TAG", true},
      {"K TaG PATH", "tAg", true},
      {"K TAG PATH", "TAGS", false},
      {"K TAGS PATH", "TAG", false},
      {"TAG K PATH", "TAG", false},  // the first word is never examined
      {"; TAG comment", "tag", true},
      {"K \x80\xA0 P", "\x80\xA0", true},
      {"K \xA0 P", "\x80", false},  // small and capital Cyrillic are different bytes
      {"K TAG PATH", "TAG ", false},
      {"K TAG PATH", " TAG", false},
      {"K\tTAG PATH", "TAG", false},
      {"", "", true},  // an empty tag names every line of fewer than two words
      {"   ", "", true},
      {"K", "", true},
      {"K TAG", "", false},
      {"K `", "@", false},  // 96 and 64 are not letters
      {"K {", "[", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(NamesArea(S(c.line), S(c.tag)), c.names) << c.line << "|" << c.tag;
}

std::string RandomLine(std::mt19937& random, std::size_t longest) {
  const char alphabet[] = {' ', ' ', ' ', 'a', 'B', '\t', '\x80', '\0', '\r'};
  std::string line(random() % (longest + 1), ' ');
  for (char& c : line) c = alphabet[random() % sizeof alphabet];
  // now and then a long word, past a 16-byte block, in a line of up to 255
  if (random() % 4 == 0)
    line.insert(random() % (line.size() + 1), std::string(random() % 200, 'w'));
  if (line.size() > 255) line.resize(255);
  return line;
}

const unsigned char* Bytes(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

bool SameIgnoringCase(const ShortString& a, const ShortString& b) {
  return Str(UpperString(a)) == Str(UpperString(b));
}

// What the first bytes of a line settle, by the model: nothing until the
// second word has begun; then whether it is the tag once a blank ends it,
// or as soon as the part seen is no longer the start of the tag.
TagMatch SettledByModel(const std::string& seen, const ShortString& tag) {
  ShortString s = S(seen);
  unsigned start = WordPosition(s, 2, 1);
  if (start == 0) return TagMatch::kUnsettled;
  ShortString second = ExtractWords(s, 1, 2);
  bool ended = start - 1 + second.length < seen.size();
  ShortString tagStart = tag;
  if (tagStart.length > second.length) tagStart.length = second.length;
  bool tagSoFar = second.length <= tag.length && SameIgnoringCase(second, tagStart);
  if (!tagSoFar) return TagMatch::kNotNamed;
  if (!ended) return TagMatch::kUnsettled;
  return second.length == tag.length ? TagMatch::kNamed : TagMatch::kNotNamed;
}

// A tag for a line: random bytes, or now and then the line's own second
// word (or a start of it, or it and more) with the case of its letters
// flipped here and there, so that lines are named and nearly named.
std::string TagFor(const std::string& line, std::mt19937& random) {
  if (random() % 2 == 0) return RandomLine(random, 12);
  std::string tag = Str(ExtractWords(S(line), 1, 2));
  if (random() % 4 == 0 && !tag.empty()) tag.pop_back();
  if (random() % 4 == 0) tag.push_back('a');
  for (char& c : tag)
    if (random() % 2 == 0 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) c ^= 0x20;
  return tag;
}

// Fed in pieces of any size, the scan settles the match exactly where the
// model says the bytes so far settle it, and at the line's end it is the
// model's NamesArea; a named line gives the model's third word.
TEST(ScanLineWords, SettlesTheMatchWhereTheModelDoes) {
  std::mt19937 random(7);
  for (int round = 0; round < 40000; ++round) {
    std::string line = RandomLine(random, 60);
    ShortString tag = S(TagFor(line, random));
    unsigned char third[4096];
    LineWords words;
    words.third = third;
    words.thirdCapacity = sizeof third;
    TagMatch match = TagMatch::kUnsettled;
    std::size_t at = 0;
    while (at < line.size() && match == TagMatch::kUnsettled) {
      std::size_t piece = std::min<std::size_t>(1 + random() % 40, line.size() - at);
      ScanLineWords(words, tag, Bytes(line) + at, piece);
      at += piece;
      match = MatchSoFar(words, tag, false);
      ASSERT_EQ(match, SettledByModel(line.substr(0, at), tag)) << line << "|" << Str(tag) << at;
    }
    if (match == TagMatch::kUnsettled) match = MatchSoFar(words, tag, true);
    bool named = NamesArea(S(line), tag);
    ASSERT_EQ(match, named ? TagMatch::kNamed : TagMatch::kNotNamed) << line << "|" << Str(tag);
    if (!named) continue;
    // The rest of the line, as the pass feeds a named line, for its path.
    ScanLineWords(words, tag, Bytes(line) + at, line.size() - at);
    ASSERT_EQ(std::string(reinterpret_cast<char*>(third), words.thirdLength),
              Str(ExtractWords(S(line), 1, 3)))
        << line;
    ASSERT_FALSE(words.thirdTooLong);
  }
}

// The third word fills the caller's buffer to its last byte; only a byte
// past it marks the word too long.
TEST(ScanLineWords, KeepsTheThirdWordWithinTheCallersBuffer) {
  std::string line = "K TAG " + std::string(20, 'p') + " X";
  struct Case {
    std::size_t capacity, kept;
    bool tooLong;
  } cases[] = {{20, 20, false}, {21, 20, false}, {19, 19, true}, {0, 0, true}};
  for (const Case& c : cases) {
    unsigned char third[21];
    LineWords words;
    words.third = third;
    words.thirdCapacity = c.capacity;
    ScanLineWords(words, S("tag"), Bytes(line), line.size());
    EXPECT_EQ(MatchSoFar(words, S("tag"), true), TagMatch::kNamed);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(third), words.thirdLength),
              std::string(c.kept, 'p'));
    EXPECT_EQ(words.thirdTooLong, c.tooLong) << c.capacity;
  }
}

}  // namespace
