// A configuration made where names had no case, on a system where they
// have: SQUISH.CFG found in any case where exactly one name matches, the
// exact one among them; each name on a base file's way as written where it
// is there, else in any case where exactly one matches; never one of two.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program_checks.h"
#include "terminal_session.h"

namespace {

const char* const kBinary = TAGDROP_BINARY;

struct File {
  std::string name;
  std::string bytes;
};

struct Case {
  const char* name;
  std::vector<File> before;
  std::vector<File> after;          // each with these bytes
  std::vector<std::string> absent;  // gone after the run, or never made
  int exitCode;
  const char* posixOnly = nullptr;  // why the case does not apply to Windows
};

const char* const kTwoNames = "Windows names have no case: two such names cannot both be there";

const std::string kConfig = kGone + kKeep;
const std::string kLowerPath = "EchoArea GONE bases/unix -$\r\n" + kKeep;

const Case kCases[] = {
    {"a configuration in lower case keeps its name",
     {{"squish.cfg", kConfig}, {"bases/gone.sqd", "b"}},
     {{"squish.cfg", kKeep}},
     {"SQUISH.CFG", "SQUISH.TMP", "bases/gone.sqd"},
     0},
    // Which of the two another program reads is not known.
    {"the exact name beside one in another case: neither",
     {{"SQUISH.CFG", kConfig}, {"squish.cfg", kConfig}, {"bases/gone.sqd", "b"}},
     {{"SQUISH.CFG", kConfig}, {"squish.cfg", kConfig}, {"bases/gone.sqd", "b"}},
     {"SQUISH.TMP"},
     2,
     kTwoNames},
    {"two names in other cases: neither",
     {{"squish.cfg", kConfig}, {"Squish.Cfg", kConfig}, {"bases/gone.sqd", "b"}},
     {{"squish.cfg", kConfig}, {"Squish.Cfg", kConfig}, {"bases/gone.sqd", "b"}},
     {"SQUISH.TMP"},
     2,
     kTwoNames},
    {"base files and their directory made in upper case",
     {{"SQUISH.CFG", kLowerPath}, {"BASES/UNIX.SQD", "b"}, {"BASES/Unix.sqi", "b"}},
     {{"SQUISH.CFG", kKeep}},
     {"BASES/UNIX.SQD", "BASES/Unix.sqi"},
     0},
    {"a base file twice in other cases: neither, the rest deleted",
     {{"SQUISH.CFG", kLowerPath},
      {"bases/UNIX.SQD", "b"},
      {"bases/Unix.sqd", "b"},
      {"bases/unix.sqi", "b"}},
     {{"SQUISH.CFG", kKeep}, {"bases/UNIX.SQD", "b"}, {"bases/Unix.sqd", "b"}},
     {"bases/unix.sqi"},
     0,
     kTwoNames},
    {"the exact base file wins",
     {{"SQUISH.CFG", kLowerPath}, {"bases/unix.sqd", "b"}, {"bases/UNIX.SQD", "b"}},
     {{"SQUISH.CFG", kKeep}, {"bases/UNIX.SQD", "b"}},
     {"bases/unix.sqd"},
     0,
     kTwoNames},
};

TEST(NamesInAnyCase, FoundWhereExactlyOneMatches) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    if (SkippedAsPosixOnly(c.name, c.posixOnly)) continue;
    ScratchDirectory dir;
    for (const File& file : c.before) ASSERT_TRUE(dir.Write(file.name, file.bytes));
    PipedOptions options;
    PipedRun run = RunWithPipes(kBinary, dir.Path(), "gone\n\n", options);
    EXPECT_EQ(run.status.code, c.exitCode) << run.output << run.error;
    if (c.exitCode == 2) {
      EXPECT_NE(run.output.find("Error Program can't open SQUISH.CFG"), std::string::npos);
    }
    for (const File& file : c.after) EXPECT_EQ(Contents(dir, file.name), file.bytes) << file.name;
    for (const std::string& name : c.absent) EXPECT_FALSE(dir.Exists(name)) << name;
  }
}

// The preview names the files a run would delete, as they are named.
TEST(NamesInAnyCase, ThePreviewShowsTheNamesFound) {
  ScratchDirectory dir;
  ASSERT_TRUE(dir.Write("squish.cfg", kLowerPath));
  ASSERT_TRUE(dir.Write("Bases/UNIX.SQD", "b"));
  PipedOptions options;
  options.arguments = {"-n", "gone"};
  PipedRun run = RunWithPipes(kBinary, dir.Path(), "", options);
  EXPECT_EQ(run.status.code, 0) << run.error;
  const std::string shown = RunsWindowsBuild() ? "bases/unix.sqd" : "Bases/UNIX.SQD";
  EXPECT_NE(run.output.find("Delete area : GONE [bases/unix]\r\n  " + shown + "\r\n\r\n"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(Contents(dir, "squish.cfg"), kLowerPath);
  EXPECT_TRUE(dir.Exists("Bases/UNIX.SQD"));
}

// SQUISH.CFG made while the prompt waits, beside the squish.cfg taken: two
// candidates from then on, and neither is taken; nothing is deleted.
TEST(NamesInAnyCase, TheExactNameMadeWhileThePromptWaitsStopsTheRun) {
  if (RunsWindowsBuild()) GTEST_SKIP() << kTwoNames;
  ScratchDirectory dir;
  ASSERT_TRUE(dir.Write("squish.cfg", kConfig));
  WriteBase(dir, "bases/gone");
  SessionOptions options;
  options.inputFromPipe = true;
  TerminalSession run(kBinary, dir.Path(), options);
  ASSERT_TRUE(run.Start());
  ASSERT_TRUE(run.WaitForText("Enter area name [enter - exit] :")) << run.Screen();
  ASSERT_TRUE(dir.Write("SQUISH.CFG", kGone + kGone + kKeep));
  run.Send("gone\n\n");
  ASSERT_TRUE(run.WaitForExit()) << run.Screen();
  EXPECT_EQ(run.Status().code, 2) << run.StandardError();
  EXPECT_NE(run.Screen().find("Error Program can't open SQUISH.CFG"), std::string::npos);
  EXPECT_EQ(Contents(dir, "SQUISH.CFG"), kGone + kGone + kKeep);
  EXPECT_EQ(Contents(dir, "squish.cfg"), kConfig);
  EXPECT_FALSE(dir.Exists("SQUISH.TMP"));
  EXPECT_TRUE(BaseExists(dir, "bases/gone"));
}

}  // namespace
