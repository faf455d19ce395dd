#include "text/words.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

// The reference model: the area-line routines on whole short strings, as
// the words of a line are defined (positions from 1, a blank before the
// start). The streaming WordScan, which the program uses, must find the
// same words in a line of any length fed in pieces of any size.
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

// Feeds the line to the scan in pieces of random sizes, as the buffer does.
void ScanInPieces(WordScan& scan, const std::string& line, std::mt19937& random) {
  for (std::size_t at = 0; at < line.size();) {
    std::size_t piece = std::min<std::size_t>(1 + random() % 40, line.size() - at);
    ScanWordBytes(scan, Bytes(line) + at, piece);
    at += piece;
  }
}

// The streaming scan must find the same second and third words as the
// reference model, for any bytes and any pieces.
TEST(WordScan, FindsSameWordsAsReferenceModel) {
  std::mt19937 random(7);
  for (int round = 0; round < 20000; ++round) {
    std::string line = RandomLine(random, 60);
    unsigned char third[4096];
    WordScan scan;
    StartWordScan(scan, third, sizeof third);
    ScanInPieces(scan, line, random);
    ShortString s = S(line);
    ASSERT_EQ(Str(scan.secondWord), Str(ExtractWords(s, 1, 2))) << line;
    ASSERT_EQ(std::string(reinterpret_cast<char*>(third), scan.thirdLength),
              Str(ExtractWords(s, 1, 3)))
        << line;
    ASSERT_FALSE(scan.secondWordLong || scan.thirdWordLong);
  }
}

// The scan that decides a line stops at the byte that settles the second
// word: the blank after it, or its Enough-th byte, wherever the pieces split.
TEST(WordScan, StopsWhereTheSecondWordIsSettled) {
  std::mt19937 random(11);
  for (int round = 0; round < 20000; ++round) {
    std::string line = RandomLine(random, 60);
    std::size_t enough = 1 + random() % 20;
    // Where it must stop, byte by byte: the blank after word 2, or the byte
    // that makes word 2 Enough bytes long.
    std::size_t expected = line.size();
    unsigned words = 0;
    std::size_t secondLength = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
      bool blank = line[i] == ' ';
      if (!blank && (i == 0 || line[i - 1] == ' ')) ++words;
      if (words == 2 && blank) {
        expected = i + 1;
        break;
      }
      if (words == 2 && ++secondLength == enough) {
        expected = i + 1;
        break;
      }
    }
    unsigned char third[16];
    WordScan scan;
    StartWordScan(scan, third, sizeof third);
    std::size_t at = 0;
    while (at < line.size()) {
      std::size_t piece = std::min<std::size_t>(1 + random() % 40, line.size() - at);
      std::size_t taken = ScanToSecondWordEnd(scan, Bytes(line) + at, piece, enough);
      ASSERT_LE(taken, piece);
      at += taken;
      if (taken < piece) break;
      if (SecondWordEnded(scan) || scan.secondWordLong) break;
    }
    ASSERT_EQ(at, expected) << line << " enough " << enough;
  }
}

// The quick look at a line's first 32 bytes: where it answers, the answer
// is the model's for the whole line, whatever follows the bytes given; it
// answers whenever those bytes settle a second word that is not the tag.
TEST(SecondWordIsNotTag, AnswersWhenTheFirst32BytesSettleTheWord) {
  std::mt19937 random(5);
  for (int round = 0; round < 40000; ++round) {
    std::string line = RandomLine(random, 70);
    std::string tag = RandomLine(random, 12);
    if (random() % 3 == 0) tag = Str(ExtractWords(S(line), 1, 2));  // often the line's own
    std::size_t count = random() % (line.size() + 1);
    bool lineEnds = count == line.size() && random() % 2 == 0;
    std::string seen = line.substr(0, std::min<std::size_t>(count, 32));
    std::string padded = line + std::string(32, 'g');  // readable bytes past the line
    bool answer = SecondWordIsNotTag(Bytes(padded), count, lineEnds, S(tag));
    // What the seen bytes settle: a second word that a blank ends in them,
    // or the line's end, or one longer than the tag.
    ShortString second = ExtractWords(S(seen), 1, 2);
    std::size_t secondStart = WordPosition(S(seen), 2, 1);
    bool ended = secondStart != 0 &&
                 (secondStart - 1 + second.length < seen.size() || (lineEnds && count <= 32));
    bool settled = second.length > tag.size() || (ended && !NamesArea(S(seen), S(tag)));
    ASSERT_EQ(answer, second.length > 0 && settled) << line << "|" << tag << "|" << count;
    if (answer) {
      ASSERT_FALSE(NamesArea(S(line), S(tag))) << line << "|" << tag;
    }
  }
}

TEST(SecondWordIsNotTag, DecidesCommonAreaLines) {
  struct Case {
    std::string line, tag;
    bool answer, lineEnds = false;
  } cases[] = {
      {"EchoArea SU.GENERAL.00010 msgbase/su", "TagDrop.Bench", true},  // longer
      {"EchoArea RU.DOS msgbase/ru.dos -$", "TagDrop.Bench", true},     // shorter, ended
      {"EchoArea TagDrop.Bencx path", "TagDrop.Bench", true},           // differs in its last byte
      {"EchoArea tagdrop.bench path", "TagDrop.Bench", false},          // the tag: scanned
      {"EchoArea RU.DOS", "TagDrop.Bench", false},                      // the line may go on
      {"Address 2:5020/1", "TagDrop.Bench", true, true},                // ended by the line's end
      {"Address tagdrop.bench", "TagDrop.Bench", false, true},
      {"   EchoArea     A.B ", "a.c", true},
      {std::string(30, ' ') + "K A.B ", "X", false},  // the word lies past the 32
      {"K\tTAG P", "TAG", false},                     // one word, TAB in it
      {"", "", false},
  };
  for (const Case& c : cases) {
    std::string padded = c.line + std::string(32, ' ');
    EXPECT_EQ(SecondWordIsNotTag(Bytes(padded), c.line.size(), c.lineEnds, S(c.tag)), c.answer)
        << c.line << "|" << c.tag;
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
