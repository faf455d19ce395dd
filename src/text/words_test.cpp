#include "text/words.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

ShortString S(const std::string& text) {
  ShortString s;
  AppendBytes(s, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  return s;
}

std::string Str(const ShortString& s) { return std::string(reinterpret_cast<const char*>(s.bytes), s.length); }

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
    EXPECT_EQ(Str(ExtractWords(s, c.count, c.first)), c.expected) << int(c.count) << "," << int(c.first);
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
    unsigned char expected = (b >= 'a' && b <= 'z') ? static_cast<unsigned char>(b - 32) : static_cast<unsigned char>(b);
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
  for (const Case& c : cases) EXPECT_EQ(NamesArea(S(c.line), S(c.tag)), c.names) << c.line << "|" << c.tag;
}

// The streaming scan must find the same second and third words as the
// routines on short strings, for any bytes.
TEST(WordScan, FindsSameWordsAsExtractWords) {
  std::mt19937 random(7);
  const char alphabet[] = {' ', ' ', ' ', 'a', 'B', '\t', '\x80', '\0'};
  for (int round = 0; round < 20000; ++round) {
    std::string line(random() % 40, ' ');
    for (char& c : line) c = alphabet[random() % sizeof alphabet];
    unsigned char third[255];
    WordScan scan;
    StartWordScan(scan, third, sizeof third);
    ScanWordBytes(scan, reinterpret_cast<const unsigned char*>(line.data()), line.size());
    ShortString s = S(line);
    ASSERT_EQ(Str(scan.secondWord), Str(ExtractWords(s, 1, 2))) << line;
    ASSERT_EQ(std::string(reinterpret_cast<char*>(third), scan.thirdLength), Str(ExtractWords(s, 1, 3)));
  }
}

TEST(WordScan, MarksWordsLongerThanItHolds) {
  std::string line = "K " + std::string(300, 's') + " " + std::string(20, 'p') + " X";
  unsigned char third[10];
  WordScan scan;
  StartWordScan(scan, third, sizeof third);
  ScanWordBytes(scan, reinterpret_cast<const unsigned char*>(line.data()), line.size());
  EXPECT_TRUE(scan.secondWordLong);
  EXPECT_EQ(scan.secondWord.length, 255);
  EXPECT_TRUE(scan.thirdWordLong);
  EXPECT_EQ(scan.thirdLength, 10u);
  EXPECT_EQ(scan.words, 4u);  // the fourth word, X, was seen
}

}  // namespace
