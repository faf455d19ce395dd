/*
 * Sets up message bases and configuration text in a scratch directory, types at a terminal, and
 * checks what a run left. WriteBase and BaseExists walk one extension list, so they agree on what
 * a base is. ExpectGoneRemoved needs KEEP's base written before the run.
 */
#include "program_checks.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

bool SameMode(const termios& a, const termios& b) {
  // Compared field by field, since padding may differ; line speeds are left out.
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

std::string Upper(std::string text) {
  // 'g' (103) becomes 'G' (71); bytes above 127 stay as they are, whatever the locale.
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return text;
}

std::string Contents(const ScratchDirectory& dir, const std::string& name) {
  std::string bytes;
  EXPECT_TRUE(dir.Read(name, &bytes)) << name;
  return bytes;
}

namespace {
const char* const kBaseExtensions[] = {".sqd", ".sqi", ".sql", ".sqp"};
}

void WriteBase(const ScratchDirectory& dir, const std::string& path) {
  // A failed ASSERT_TRUE returns from here only; the caller runs on.
  for (const char* extension : kBaseExtensions)
    ASSERT_TRUE(dir.Write(path + extension, "base " + path + extension));
}

bool BaseExists(const ScratchDirectory& dir, const std::string& path) {
  // One file left is enough, so a false result means all four are gone.
  for (const char* extension : kBaseExtensions)
    if (dir.Exists(path + extension)) return true;
  return false;
}

void ExpectGoneRemoved(const ScratchDirectory& dir, const PipedRun& run) {
  EXPECT_EQ(run.error, "");
  EXPECT_EQ(run.status.code, 0) << run.output;
  EXPECT_EQ(Contents(dir, "SQUISH.CFG"), kKeep);
  EXPECT_FALSE(dir.Exists("SQUISH.TMP"));
  EXPECT_FALSE(BaseExists(dir, "bases/gone"));
  EXPECT_TRUE(BaseExists(dir, "bases/keep"));
}

std::string ConfigNaming(const std::string& tag) {
  return "EchoArea " + tag + " base\r\nEchoArea KEEP keep\r\n";
}

void TypeInPieces(TerminalSession& terminal, const std::vector<std::string>& pieces) {
  for (const std::string& piece : pieces) {
    terminal.Send(piece);
    terminal.Settle(200);  // the typist's pause, longer than a lone Esc waits for more
  }
}

bool FaultLibraryReachesTheProgram() {
  const char* run = std::getenv("TAGDROP_RUN");
  return run == nullptr || *run == '\0';
}

bool SkippedAsPosixOnly(const std::string& name, const char* why) {
  // A null reason means the case runs everywhere.
  if (why == nullptr || !RunsWindowsBuild()) return false;
  std::printf("POSIX only, %s: %s\n", name.c_str(), why);
  return true;
}
