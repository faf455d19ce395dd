#include "app/line_pass.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string ReadWhole(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

struct PassResult {
  std::string written;
  std::vector<std::string> paths;
  std::vector<bool> pathTooLong;
};

ShortString Tag(const std::string& text) {
  ShortString s;
  AppendBytes(s, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  return s;
}

// Runs one pass of the configuration through the line pass, as the
// driver does, and gives what SQUISH.TMP received and the paths taken.
PassResult RunPass(const std::string& config, const std::string& tag) {
  char directory[] = "/tmp/line_pass_XXXXXX";
  EXPECT_NE(mkdtemp(directory), nullptr);
  std::string configName = std::string(directory) + "/SQUISH.CFG";
  std::string tempName = std::string(directory) + "/SQUISH.TMP";
  std::ofstream(configName, std::ios::binary) << config;

  static PassState pass;
  ShortString tagString = Tag(tag);
  PassResult result;
  EXPECT_EQ(OpenTextFile(pass.configFile, kCurrentDirectory, configName.c_str()), 0);
  EXPECT_EQ(CreateTextFile(pass.tempFile, kCurrentDirectory, tempName.c_str(), pass.configFile), 0);
  const AreaPathBuffer& path = pass.areaPath;
  bool atEnd = false;
  do {
    LineOutcome line = PassOneLine(pass, tagString);
    EXPECT_EQ(line.failure.error, 0);
    if (line.removed) {
      result.paths.emplace_back(reinterpret_cast<const char*>(path.bytes), path.length);
      result.pathTooLong.push_back(path.tooLong);
    }
    EXPECT_EQ(AtEndOfText(pass.configFile, &atEnd), 0);
  } while (!atEnd);
  EXPECT_EQ(CloseReadFile(pass.configFile), 0);
  EXPECT_EQ(CloseWrittenFile(pass.tempFile, CloseMode::kNoSync), 0);
  result.written = ReadWhole(tempName);
  unlink(configName.c_str());
  unlink(tempName.c_str());
  rmdir(directory);
  return result;
}

// Bytes below 32 that end no line (all but CR, LF and Ctrl-Z), cycled,
// with blanks among them: Count of them.
std::string ControlBytes(std::size_t count) {
  const char cycle[] = {0, 1, 9, 11, 12, 14, 25, 27, 31, ' '};
  std::string bytes(count, ' ');
  for (std::size_t i = 0; i < count; ++i) bytes[i] = cycle[i % sizeof cycle];
  return bytes;
}

// Count empty lines, each a CR LF.
std::string EmptyLines(std::size_t count) {
  std::string lines;
  for (std::size_t i = 0; i < count; ++i) lines += "\r\n";
  return lines;
}

TEST(LinePass, EndsLinesAtCrCrLfOrLfAndWritesCrLf) {
  struct Case {
    const char* name;
    std::string config, written;
  } cases[] = {
      {"empty file gives one empty line", "", "\r\n"},
      {"Ctrl-Z first is like empty",
       "\x1a"
       "K TAG P\r\n",
       "\r\n"},
      {"lone CR ends a line", "A\rB", "A\r\nB\r\n"},
      {"LF alone ends a line", "A\nB\n", "A\r\nB\r\n"},
      {"last line gains its end", "A\r\nB", "A\r\nB\r\n"},
      {"LF then CR are two ends", "A\n\rB", "A\r\n\r\nB\r\n"},
      {"CR CR LF leaves an empty line", "A\r\r\nB", "A\r\n\r\nB\r\n"},
      {"nothing after Ctrl-Z",
       "A\r\nB\x1a"
       "C\r\nD",
       "A\r\nB\r\n"},
      {"blank lines kept", "\r\n\r\n  \r\n", "\r\n\r\n  \r\n"},
      {"LF LF leaves an empty line", "A\n\nB\n", "A\r\n\r\nB\r\n"},
      {"a CR before byte 11 or 9, one more than LF or one less",
       "A\r\x0b"
       "B\r\tC",
       "A\r\n\x0b"
       "B\r\n\tC\r\n"},
      {"control bytes only in the buffer's second half, then a line end",
       std::string(70, 'x') + "\t\x01" + std::string(20, 'y') + "\nB\r\n",
       std::string(70, 'x') + "\t\x01" + std::string(20, 'y') + "\r\nB\r\n"},
      {"control and high bytes pass", std::string("K\0\x1b\xff X\r\n", 8),
       std::string("K\0\x1b\xff X\r\n", 8)},
      {"control bytes in every place of the buffer", ControlBytes(300) + "\r\nB",
       ControlBytes(300) + "\r\nB\r\n"},
      {"empty lines in every place of the buffer", EmptyLines(100) + "A" + EmptyLines(100),
       EmptyLines(100) + "A" + EmptyLines(100)},
      {"a CR last in the file, where the buffer held an LF before",
       "abcde\n" + std::string(122, 'x') + "yyyy\r",
       "abcde\r\n" + std::string(122, 'x') + "yyyy\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(RunPass(c.config, "NONE").written, c.written) << c.name;
}

TEST(LinePass, LeavesBehindEveryLineWhoseSecondWordIsTheTag) {
  PassResult r = RunPass(
      "EchoArea MAIN main -$\r\n"
      "EchoArea Tag c:\\msg\\tag -$ -p1:2/3\r\n"
      "; TAG comment words\r\n"
      "NetArea tags other\r\n"
      "K\tTAG joined\r\n"
      "LocalArea tAG\r\n",
      "tag");
  EXPECT_EQ(r.written, "EchoArea MAIN main -$\r\nNetArea tags other\r\nK\tTAG joined\r\n");
  EXPECT_EQ(r.paths, (std::vector<std::string>{"c:\\msg\\tag", "comment", ""}));
}

TEST(LinePass, CarriesLineEndsSplitAcrossTheBuffer) {
  constexpr std::size_t k = kTextBufferSize;
  for (std::size_t length : {k - 2, k - 1, k, k + 1, 2 * k - 1, 2 * k}) {
    std::string line(length, 'x');
    EXPECT_EQ(RunPass(line + "\r\nK TAG p\r\n" + line, "TAG").written,
              line + "\r\n" + line + "\r\n")
        << length;
  }
}

// A lone CR, the CR of a CR LF, and a Ctrl-Z, each as the last byte of a
// full buffer and as the first byte of the next.
TEST(LinePass, EndsLinesAndTextAtTheBuffersEnd) {
  constexpr std::size_t k = kTextBufferSize;
  struct Case {
    const char* name;
    std::string config, written;
  } cases[] = {
      {"a lone CR last", std::string(k - 1, 'x') + "\rnext",
       std::string(k - 1, 'x') + "\r\nnext\r\n"},
      {"a lone CR first", std::string(k, 'x') + "\rnext", std::string(k, 'x') + "\r\nnext\r\n"},
      {"CR last, LF first", std::string(k - 1, 'x') + "\r\nnext",
       std::string(k - 1, 'x') + "\r\nnext\r\n"},
      {"Ctrl-Z last", std::string(k - 1, 'x') + "\x1A" + "gone\r\n",
       std::string(k - 1, 'x') + "\r\n"},
      {"Ctrl-Z first", std::string(k, 'x') + "\x1A" + "gone\r\n", std::string(k, 'x') + "\r\n"},
      {"Ctrl-Z after a line end at the end", std::string(k - 2, 'x') + "\r\n\x1A" + "gone",
       std::string(k - 2, 'x') + "\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(RunPass(c.config, "NONE").written, c.written) << c.name;
}

TEST(LinePass, CarriesLongLinesWholeAndFindsTheirWords) {
  std::string longFirst(300000, 'k');
  std::string longBlanks(1000, ' ');
  std::string longSecond(300, 'T');
  std::string longPath(5000, 'p');
  std::string keptLong = longFirst + " OTHER path";
  std::string keptLongSecond = "K " + longSecond + " path " + longBlanks;
  PassResult r =
      RunPass(keptLong + "\r\n" + longFirst + " tag far\r\n" + keptLongSecond + "\n" + longBlanks +
                  "K" + longBlanks + "TAG" + longBlanks + "near" + longBlanks + "\r" + "K TAG " +
                  std::string(300, 'q') + " -x\r\n" + "K TAG " + longPath + "\r\n" + longFirst,
              "TAG");
  EXPECT_EQ(r.written, keptLong + "\r\n" + keptLongSecond + "\r\n" + longFirst + "\r\n");
  ASSERT_EQ(r.paths.size(), 4u);
  EXPECT_EQ(r.paths[0], "far");
  EXPECT_EQ(r.paths[1], "near");
  EXPECT_EQ(r.paths[2], std::string(255, 'q'));  // what a report line shows of it
  EXPECT_EQ(r.pathTooLong, (std::vector<bool>{false, false, true, true}));
}

// Whatever the line's place in the buffer, its fate is decided in the piece
// that settles its second word, and a kept line's earlier bytes, held or
// read again, come out whole and in order.
TEST(LinePass, DecidesAndCopiesLinesAtEveryPlaceInTheBuffer) {
  struct Line {
    std::string text;
    bool named;
  } lines[] = {
      {"EchoArea TAGDROP.AREA.LONGER path1 -$", false},  // kept on the length of its word
      {"EchoArea TAG.AREB path2", false},                // kept on a byte
      {"EchoArea tag.area path3 -p1", true},
      {std::string(300, 'k') + " TAG.AREA path4", true},    // decided past the 255 held bytes
      {std::string(300, 'k') + " TAG.AREAS path5", false},  // kept: read again from the file
      {"  K  " + std::string(130, ' ') + "TAG.AREA", true},
      {"K", false},
  };
  // Each line's start, second word and end, in turn, at the buffer's end.
  for (std::size_t shift = 0; shift < 1000; ++shift) {
    std::string config = std::string(kTextBufferSize - 1000 + shift, 's') + "\r\n",
                written = config;
    std::vector<std::string> paths;
    for (const Line& line : lines) {
      config += line.text + "\r\n";
      if (line.named) {
        std::size_t at = line.text.find("path");
        paths.push_back(at == std::string::npos ? "" : line.text.substr(at, 5));
      } else {
        written += line.text + "\r\n";
      }
    }
    PassResult r = RunPass(config, "TAG.AREA");
    EXPECT_EQ(r.written, written) << shift;
    EXPECT_EQ(r.paths, paths) << shift;
  }
}

// Lines whose second word comes only after the 255 bytes a line holds:
// each is held on its own, whatever the line before it left there.
TEST(LinePass, HoldsEachLongLineAfreshWhateverTheLineBeforeHeld) {
  const std::string dropped = std::string(300, 'd') + " TAG path1";
  const std::string kept = std::string(300, 'k') + " OTHER path2";
  const std::string alsoKept = std::string(300, 'j') + " OTHERS path3";
  PassResult r = RunPass(dropped + "\r\n" + kept + "\r\n" + alsoKept + "\r\n", "TAG");
  EXPECT_EQ(r.written, kept + "\r\n" + alsoKept + "\r\n");
  EXPECT_EQ(r.paths, std::vector<std::string>{"path1"});
}

// A line with no second word never names a tag, not even one of a single
// character (an empty answer never reaches a pass).
TEST(LinePass, KeepsLinesWithoutASecondWordForAnyTag) {
  for (const std::string& line : {std::string("K"), std::string("K   "), std::string("  K"),
                                  std::string(""), std::string(300, 'K')}) {
    PassResult r = RunPass(line + "\r\nA B c\r\n", "K");
    EXPECT_EQ(r.written, line + "\r\nA B c\r\n") << line;
    EXPECT_TRUE(r.paths.empty());
  }
}

// A line whose second word runs to its end, a byte either side of the 32
// the first look takes: the line end that follows is no part of the word.
TEST(LinePass, DecidesLinesAroundTheFirstLooksLength) {
  for (std::size_t length = 28; length <= 36; ++length) {
    std::string word(length - 2, 'W');
    std::string line = "K " + word;
    for (const char* end : {"\r\n", "\r", "\n"}) {
      PassResult named = RunPass(line + end + "K OTHER x\r\n", word);
      EXPECT_EQ(named.written, "K OTHER x\r\n") << length << " " << end[0];
      PassResult kept = RunPass(line + end + "K OTHER x\r\n", word.substr(1));
      EXPECT_EQ(kept.written, line + "\r\nK OTHER x\r\n") << length;
    }
  }
}

TEST(LinePass, MatchesTagOfFullLengthExactly) {
  std::string tag(126, 'a');
  PassResult r =
      RunPass("K " + std::string(126, 'A') + " p1\r\nK " + std::string(127, 'A') + " p2\r\n", tag);
  EXPECT_EQ(r.paths, std::vector<std::string>{"p1"});
  EXPECT_EQ(r.written, "K " + std::string(127, 'A') + " p2\r\n");
}

// The match rules on the pass itself: each rule with its second word in
// the first 32 bytes, past them, past the 255 bytes a line holds and past
// the buffer's end, and with every line end.
TEST(LinePass, AppliesTheMatchRulesWhereverTheSecondWordFalls) {
  struct Rule {
    std::string second, rest, tag;
    bool named;
  } rules[] = {
      {"tag", " PATH -$", "TAG", true},
      {"TaG", " PATH", "tAg", true},
      {"abcdefghijklmnopqrstuvwxyz", " PATH", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", true},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", " PATH", "abcdefghijklmnopqrstuvwxyz", true},
      {"FIZZ", " PATH", "fizz", true},
      {"aZ.z-9", "   PATH  ", "Az.Z-9", true},
      {"TAG", "", "TAG", true},
      {"TAG", " PATH", "TAGS", false},
      {"TAGS", " PATH", "TAG", false},
      {"TA", " PATH", "TAG", false},
      {"TAG", "\tPATH", "TAG", false},  // a tab joins the words
      {"TAG", " PATH", "TAG ", false},
      {"\x80\xA0", " PATH", "\x80\xA0", true},
      {"\xA0", " PATH", "\x80", false},  // code page 866 letters are not folded
      {"\xE0", " PATH", "\x90", false},
      {"`", " PATH", "@", false},  // 96 and 64, 123 and 91: no letters
      {"@", " PATH", "`", false},
      {"{", " PATH", "[", false},
      {"[", " PATH", "{", false},
  };
  const std::size_t firstWordLengths[] = {1, 38, 268, kTextBufferSize + 10};
  const std::string lineEnds[] = {"\r\n", "\r", "\n", ""};
  const std::string after = "K OTHER other\r\n";
  for (const Rule& rule : rules)
    for (std::size_t firstLength : firstWordLengths)
      for (const std::string& end : lineEnds) {
        std::string line = std::string(firstLength, 'k') + " " + rule.second + rule.rest;
        std::string config = line + end + (end.empty() ? "" : after);
        std::string written = (rule.named ? "" : line + "\r\n") + (end.empty() ? "" : after);
        PassResult r = RunPass(config, rule.tag);
        SCOPED_TRACE(rule.second + "|" + rule.tag + " at " + std::to_string(firstLength + 1));
        EXPECT_EQ(r.written, written);
        std::string path = rule.rest.empty() ? "" : "PATH";
        EXPECT_EQ(r.paths,
                  rule.named ? std::vector<std::string>{path} : std::vector<std::string>{});
      }
}

// A CR that is the last byte of the file and of the bytes a read gave:
// the read that looks for its LF finds the end of the file, and the bytes
// left in the buffer (an LF first among them) are no part of the text.
TEST(LinePass, EndsAtACrThatTheLastReadEnds) {
  struct Case {
    const char* name;
    std::string config, written;
  } cases[] = {
      {"a full read", "\n" + std::string(kTextBufferSize - 2, 'x') + "\r",
       "\r\n" + std::string(kTextBufferSize - 2, 'x') + "\r\n"},
      {"a short read after a CR LF across two", std::string(kTextBufferSize - 1, 'x') + "\r\nyyy\r",
       std::string(kTextBufferSize - 1, 'x') + "\r\nyyy\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(RunPass(c.config, "NONE").written, c.written) << c.name;
}

// An area path is taken whole up to the longest length the system takes
// for a name, and marked too long a byte past it.
TEST(LinePass, TakesAreaPathsUpToTheLongestLength) {
  std::string longest(255, 'p');  // all a report line can show
  PassResult r = RunPass("K TAG " + longest + " -$\r\nK TAG " + longest + "q\r\n", "TAG");
  ASSERT_EQ(r.paths.size(), 2u);
  EXPECT_EQ(r.paths[0], longest);
  EXPECT_EQ(r.pathTooLong, (std::vector<bool>{false, true}));
}

}  // namespace
