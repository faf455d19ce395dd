// Configuration files no sane editor writes: huge lines and files, control
// bytes, NUL, names longer than the system takes, thousands of matches.
// Nothing of them reaches the terminal as a control sequence, nothing is
// deleted that the lines do not name, and memory stays small.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "terminal_session.h"

namespace {

const char* const kBinary = TAGDROP_BINARY;
const std::string kExtensions[] = {".sqd", ".sqi", ".sql", ".sqp"};

std::string Read(const ScratchDirectory& dir, const std::string& name) {
  std::string bytes;
  EXPECT_TRUE(dir.Read(name, &bytes)) << name;
  return bytes;
}

TEST(HostileInput, ThousandsOfMatchingLinesAreEachReportedAndDeleted) {
  ScratchDirectory dir;
  std::string config, kept;
  for (int i = 0; i < 3000; ++i) {
    std::string path = "bases/b" + std::to_string(i);
    config += "EchoArea TAG " + path + " -$\r\n";
    for (const std::string& extension : kExtensions) ASSERT_TRUE(dir.Write(path + extension, "x"));
    std::string keep = "EchoArea KEEP" + std::to_string(i) + " keep\r\n";
    config += keep;
    kept += keep;
  }
  ASSERT_TRUE(dir.Write("SQUISH.CFG", config));
  PipedRun run = RunWithPipes(kBinary, dir.Path(), "tag\n\n");

  EXPECT_EQ(run.status.code, 0);
  EXPECT_EQ(Read(dir, "SQUISH.CFG"), kept);
  std::size_t reports = 0;
  for (std::size_t at = 0;
       (at = run.output.find("Delete area : TAG [bases/b", at)) != std::string::npos; ++at)
    ++reports;
  EXPECT_EQ(reports, 3000u);
  for (int i = 0; i < 3000; i += 299)
    for (const std::string& extension : kExtensions)
      EXPECT_FALSE(dir.Exists("bases/b" + std::to_string(i) + extension));
}

TEST(HostileInput, NamesWithByteZeroOrBeyondTheSystemsLimitDeleteNothing) {
  ScratchDirectory dir;
  const std::string longPath(5000, 'p');
  const std::string longestHeld(4096, 'q');  // held whole, with room for its extensions
  const std::string config = std::string("EchoArea TAG a\0b -$\r\n", 21) + "EchoArea TAG " +
                             longPath + "\r\nEchoArea TAG " + longestHeld +
                             "\r\nEchoArea KEEP keep\r\n";
  ASSERT_TRUE(dir.Write("SQUISH.CFG", config));
  ASSERT_TRUE(dir.Write("a", "a shorter name"));
  ASSERT_TRUE(dir.Write("a.sqd", "no byte 0 in this name"));
  PipedRun run = RunWithPipes(kBinary, dir.Path(), "tag\n\n");

  EXPECT_EQ(run.status.code, 0) << run.error;
  EXPECT_EQ(run.error, "");
  EXPECT_EQ(Read(dir, "SQUISH.CFG"), "EchoArea KEEP keep\r\n");
  EXPECT_EQ(Read(dir, "a"), "a shorter name");
  EXPECT_EQ(Read(dir, "a.sqd"), "no byte 0 in this name");
  EXPECT_NE(run.output.find("Delete area : TAG [a\u2400b]\r\n"), std::string::npos);
  // The report keeps its first 255 characters: 19 before the path.
  EXPECT_NE(run.output.find("Delete area : TAG [" + std::string(236, 'p') + "\r\n"),
            std::string::npos);
}

TEST(HostileInput, ControlBytesAreDrawnNeverSent) {
  ScratchDirectory dir;
  std::string path;
  for (int b = 0; b < 32; ++b)
    if (b != 7 && b != 8 && b != 10 && b != 13 && b != 26) path += static_cast<char>(b);
  path += "\x7f\x9b[2J";  // 0x9B is the one-byte CSI of 8-bit terminals
  ASSERT_TRUE(dir.Write("SQUISH.CFG", "EchoArea TAG " + path + "\r\nEchoArea KEEP keep\r\n"));
  PipedRun run = RunWithPipes(kBinary, dir.Path(), "tag\n\n");

  EXPECT_EQ(run.status.code, 0);
  std::size_t start = run.output.find("Delete area : TAG [");
  ASSERT_NE(start, std::string::npos);
  std::string report = run.output.substr(start, run.output.find("]\r\n", start) - start);
  for (char c : report) {
    unsigned char b = static_cast<unsigned char>(c);
    EXPECT_TRUE(b >= 32 && b != 127) << "byte " << int(b) << " sent raw";
  }
  EXPECT_EQ(report.find("\xC2\x9B"), std::string::npos);  // not even as UTF-8 of U+009B
  EXPECT_NE(report.find("\u2193\u2190\u221F\u2194\u25B2\u25BC\u2302\u042B[2J"), std::string::npos)
      << report;
}

// Streams Repeat copies of Piece between Head and Tail into a file, so the
// test holds no huge string when it starts the program: the memory of a
// forked child counts until it runs the program.
bool WriteRepeated(const std::string& path, const std::string& head, const std::string& piece,
                   long repeat, const std::string& tail) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  std::fwrite(head.data(), 1, head.size(), file);
  for (long i = 0; i < repeat; ++i) std::fwrite(piece.data(), 1, piece.size(), file);
  std::fwrite(tail.data(), 1, tail.size(), file);
  return std::fclose(file) == 0;
}

bool HoldsRepeated(const std::string& path, const std::string& head, const std::string& piece,
                   long repeat, const std::string& tail) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  auto next = [file](const std::string& expected) {
    std::string got(expected.size(), '\0');
    return std::fread(got.data(), 1, got.size(), file) == got.size() && got == expected;
  };
  bool same = next(head);
  for (long i = 0; same && i < repeat; ++i) same = next(piece);
  same = same && next(tail) && std::fgetc(file) == EOF;
  std::fclose(file);
  return same;
}

// Peak memory does not grow with the file or the line: a 100 MiB file of
// ordinary lines and a single line of 100 MiB each pass in a few MiB.
TEST(HostileInput, MemoryStaysBoundedForHugeFilesAndLines) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's own shadow memory would be measured";
#endif
  if (RunsWindowsBuild())
    GTEST_SKIP() << "POSIX only: under wine the peak is mostly wine's own memory";
  const long kBoundKiB = 8 * 1024;
  const std::string drop = "EchoArea DROP drop\r\n";
  const std::string line =
      "EchoArea AREA0000000 msgbase/area0000000 -$ -p2:5020/1 2:5020/2 2:5020/3\r\n";
  struct Workload {
    const char* name;
    std::string head, piece;
    long repeat;
    std::string tail;
  } workloads[] = {
      {"100 MiB of lines", "", line, (100L << 20) / static_cast<long>(line.size()), ""},
      {"one line of 100 MiB", "EchoArea KEEP ", std::string(1 << 20, 'p'), 100, " -$\r\n"},
  };
  for (const Workload& w : workloads) {
    SCOPED_TRACE(w.name);
    ScratchDirectory dir;
    ASSERT_TRUE(
        WriteRepeated(dir.PathOf("SQUISH.CFG"), drop + w.head, w.piece, w.repeat, w.tail + drop));
    PipedRun run = RunWithPipes(kBinary, dir.Path(), "drop\n\n");
    EXPECT_EQ(run.status.code, 0) << run.error;
    EXPECT_LT(run.peakResidentKiB, kBoundKiB);
    EXPECT_TRUE(HoldsRepeated(dir.PathOf("SQUISH.CFG"), w.head, w.piece, w.repeat, w.tail));
  }
}

}  // namespace
