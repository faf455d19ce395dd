// Another build of the same sources, named by TAGDROP_RUN (for another CPU
// under qemu-user, a 32-bit one, a static one), against this build's own
// program: the same configurations and answers must give the same bytes on
// standard output and standard error, the same exit status, the same
// SQUISH.CFG and the same files left. The line scan reads machine words, so
// byte order and word size are what could differ. Without TAGDROP_RUN
// there is nothing to compare, and the tests say so and skip.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "program_checks.h"
#include "terminal_session.h"

namespace {

const char* const kBinary = TAGDROP_BINARY;

bool OtherBuildNamed() {
  const char* run = std::getenv("TAGDROP_RUN");
  return run != nullptr && *run != '\0';
}

// Runs this build's program, whatever TAGDROP_RUN says.
PipedRun RunNative(const std::string& directory, const std::string& input) {
  const std::string other = std::getenv("TAGDROP_RUN");
  unsetenv("TAGDROP_RUN");
  PipedRun run = RunWithPipes(kBinary, directory, input);
  setenv("TAGDROP_RUN", other.c_str(), 1);
  return run;
}

// What a run said and left behind.
struct Outcome {
  int code = -1;
  int signal = -1;
  std::string output;
  std::string error;
  std::string files;  // every file left, its name and bytes
};

std::string FilesIn(const ScratchDirectory& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.Path()))
    if (entry.is_regular_file())
      names.push_back(std::filesystem::relative(entry.path(), dir.Path()).string());
  std::sort(names.begin(), names.end());
  std::string files;
  for (const std::string& name : names) files += "== " + name + "\n" + Contents(dir, name) + "\n";
  return files;
}

struct Case {
  std::string config;
  std::string answers;
};

Outcome RunCase(const Case& c, bool native) {
  ScratchDirectory dir;
  EXPECT_TRUE(dir.Write("SQUISH.CFG", c.config));
  for (int base = 0; base < 4; ++base) WriteBase(dir, "bases/b" + std::to_string(base));
  PipedRun run =
      native ? RunNative(dir.Path(), c.answers) : RunWithPipes(kBinary, dir.Path(), c.answers);
  return {run.status.code, run.status.signal, run.output, run.error, FilesIn(dir)};
}

// A configuration of Lines lines drawn from what the line scan must tell
// apart: tags in any case, tags that only begin like one, blanks and tabs,
// bytes above 127 and NUL, lines about the buffer's 128 bytes and the 255
// held, each end CR LF, LF or a lone CR, and sometimes no end at all.
Case Drawn(std::mt19937& random) {
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const char* const tags[] = {"GONE", "gone", "GoNe",         "GONEX",
                              "GON",  "KEEP", "\x8f\xa0\xe0", "g\xa0ne"};
  const char* const ends[] = {"\r\n", "\r\n", "\n", "\r", ""};
  const char* const blanks[] = {" ", "  ", "\t", " \t "};
  Case c;
  int lines = 1 + pick(12);
  for (int i = 0; i < lines; ++i) {
    std::string line;
    switch (pick(8)) {
      case 0:
        line = "";
        break;
      case 1:
        line = "; a comment naming GONE";
        break;
      case 2:  // a line of arbitrary bytes, NUL and above 127 too
        for (int n = pick(300); n > 0; --n) line += static_cast<char>(pick(256));
        break;
      default:
        line = std::string(pick(3), ' ') + (pick(2) ? "EchoArea" : "NetArea") + blanks[pick(4)] +
               tags[pick(8)] + blanks[pick(4)] + "bases/b" + std::to_string(pick(4));
        if (pick(2)) line += " -$ " + std::string(pick(400), "abc \xae"[pick(5)]);
        break;
    }
    // Lines about the buffer's size and the part held.
    if (pick(6) == 0) line.resize(124 + pick(8), 'x');
    if (pick(8) == 0) line.resize(250 + pick(10), 'y');
    c.config += line + ends[i + 1 == lines ? pick(5) : pick(4)];
  }
  const char* const answers[] = {"gone\n\n",         "GONE\nkeep\n\n",    "\n",         "gonex\n\n",
                                 "\x8f\xa0\xe0\n\n", "g\xa0ne\ngone\n\n", "nothing\n\n"};
  c.answers = answers[pick(7)];
  return c;
}

TEST(OtherBuild, GivesTheBytesOfThisBuild) {
  if (!OtherBuildNamed()) GTEST_SKIP() << "no other build named: TAGDROP_RUN is empty";
  std::vector<Case> cases = {
      {"EchoArea GONE bases/b0 -$\r\nEchoArea KEEP bases/b1\r\n", "gone\n\n"},
      {"", "gone\n\n"},
      {"EchoArea GONE bases/b0", "GONE\n\n"},  // no end to the last line
      {std::string(100000, 'z') + "\r\nEchoArea GONE bases/b2\r\n", "gone\n\n"},
      {"EchoArea GONE bases/b0\r\n", std::string(200, 'g') + "\n\n"},  // too long an answer
  };
  std::mt19937 random(19);  // the same configurations every time
  for (int i = 0; i < 250; ++i) cases.push_back(Drawn(random));
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("case " + std::to_string(index++));
    Outcome native = RunCase(c, true);
    Outcome other = RunCase(c, false);
    EXPECT_EQ(other.signal, native.signal);
    EXPECT_EQ(other.code, native.code);
    EXPECT_EQ(other.output, native.output);
    EXPECT_EQ(other.error, native.error);
    EXPECT_EQ(other.files, native.files);
  }
}

// The word size of the ELF file at Path: 32, 64, or 0 when it is none.
int WordBitsOf(const std::string& path) {
  unsigned char head[5] = {};
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return 0;
  std::size_t got = std::fread(head, 1, sizeof head, file);
  std::fclose(file);
  if (got != sizeof head || head[0] != 0x7F || head[1] != 'E') return 0;
  return head[4] == 1 ? 32 : head[4] == 2 ? 64 : 0;
}

// A 32-bit build opens, reads and rewrites a SQUISH.CFG of more than 2 GiB
// and finds a line beyond that mark. The file is sparse: a hole of NULs,
// one long kept line, between the first line and the last.
TEST(OtherBuild, A32BitBuildReadsAConfigurationOver2GiB) {
  if (!OtherBuildNamed()) GTEST_SKIP() << "no other build named: TAGDROP_RUN is empty";
  const std::string program = ProgramCommand(kBinary).back();
  if (WordBitsOf(program) != 32)
    GTEST_SKIP() << program
                 << " is no 32-bit build: only such a build has 32-bit offsets to outgrow";
  const std::string first = "EchoArea KEEP bases/b0 -$\r\n";
  const std::string last = "\r\nEchoArea GONE bases/b1 -$\r\n";
  const off_t lastAt = (off_t{1} << 31) + 4096;
  ScratchDirectory dir;
  ASSERT_TRUE(dir.Write("SQUISH.CFG", first));
  WriteBase(dir, "bases/b1");
  int fd = open(dir.PathOf("SQUISH.CFG").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, last.data(), last.size(), lastAt), static_cast<ssize_t>(last.size()));
  close(fd);
  const off_t size = lastAt + static_cast<off_t>(last.size());

  PipedOptions options;
  // The pass is silent: 35 s here, 128 bytes a call; under qemu-i386,
  // where the kernel runs no 32-bit program itself, about 5 minutes.
  const bool emulated = ProgramCommand(kBinary).front().find("qemu-") != std::string::npos;
  options.silenceMilliseconds = emulated ? 1200000 : 240000;
  PipedRun run = RunWithPipes(kBinary, dir.Path(), "gone\n\n", options);
  EXPECT_EQ(run.error, "");
  EXPECT_EQ(run.status.code, 0) << run.output;
  EXPECT_NE(run.output.find("Delete area : GONE [bases/b1]"), std::string::npos) << run.output;
  EXPECT_FALSE(BaseExists(dir, "bases/b1"));
  EXPECT_FALSE(dir.Exists("SQUISH.TMP"));
  // All but the last line, which ended the long one with its CR LF.
  struct stat info;
  ASSERT_EQ(stat(dir.PathOf("SQUISH.CFG").c_str(), &info), 0);
  EXPECT_EQ(info.st_size, size - static_cast<off_t>(last.size()) + 2);
  fd = open(dir.PathOf("SQUISH.CFG").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  char tail[6] = {};
  ASSERT_EQ(pread(fd, tail, sizeof tail, info.st_size - 6), 6);
  char head[sizeof "EchoArea KEEP"] = {};
  ASSERT_EQ(pread(fd, head, sizeof head - 1, 0), static_cast<ssize_t>(sizeof head - 1));
  close(fd);
  EXPECT_EQ(std::string(tail, 6), std::string("\0\0\0\0\r\n", 6));
  EXPECT_EQ(std::string(head), "EchoArea KEEP");
}

}  // namespace
