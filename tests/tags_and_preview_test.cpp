// Tags given on the command line, and the preview: what the operator sees
// and what is left of every file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "program_checks.h"
#include "terminal_session.h"

namespace {

const char* const kBinary = TAGDROP_BINARY;

PipedRun RunTagdrop(const ScratchDirectory& dir, const std::vector<std::string>& arguments,
                    const std::string& input) {
  PipedOptions options;
  options.arguments = arguments;
  return RunWithPipes(kBinary, dir.Path(), input, options);
}

// Every file under the directory, by its path there, with its bytes.
std::map<std::string, std::string> Snapshot(const ScratchDirectory& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.Path())) {
    if (!entry.is_regular_file()) continue;
    std::string name = std::filesystem::relative(entry.path(), dir.Path()).string();
    files[name] = Contents(dir, name);
  }
  return files;
}

// "\xD0\x9F\xD1\x80\xD0\xB8" (Pri in UTF-8) is 8F E0 A8 in code page 866.
const std::string kCyrillicLine = "EchoArea \x8F\xE0\xA8 bases/cyr\r\n";
const std::string kDashLine = "EchoArea -ODD bases/odd\r\n";

struct TagCase {
  const char* name;
  std::vector<std::string> arguments;
  std::vector<std::string> pipedArguments;  // the options of the piped run
  std::string piped;
};

// The same files, the same screen and the same status as the answers
// piped, and the input is never read: what it holds stays.
TEST(TagArguments, GiveWhatTheSameAnswersPipedGive) {
  const TagCase cases[] = {
      {"two tags, then the end", {"gone", "keep"}, {}, "gone\nkeep\n"},
      {"a tag twice", {"gone", "GONE"}, {}, "gone\nGONE\n"},
      {"after --, a tag that starts with -", {"--", "-odd"}, {}, "-odd\n"},
      {"an option after a tag", {"gone", "-n"}, {"-n"}, "gone\n"},
      {"UTF-8 to code page 866", {"\xD0\x9F\xD1\x80\xD0\xB8"}, {}, "\xD0\x9F\xD1\x80\xD0\xB8\n"},
      {"too long to name an area", {std::string(130, 'g')}, {}, std::string(130, 'g') + "\n"},
  };
  const std::string config = kGone + kKeep + kDashLine + kCyrillicLine;
  for (const TagCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory given, piped;
    for (const ScratchDirectory* dir : {&given, &piped}) {
      ASSERT_TRUE(dir->Write("SQUISH.CFG", config));
      for (const char* base : {"bases/gone", "bases/keep", "bases/odd", "bases/cyr"})
        WriteBase(*dir, base);
    }
    PipedRun fromArguments = RunTagdrop(given, c.arguments, "keep\n");
    PipedRun fromInput = RunTagdrop(piped, c.pipedArguments, c.piped);
    EXPECT_EQ(fromArguments.output, fromInput.output);
    EXPECT_EQ(fromArguments.error, fromInput.error);
    EXPECT_EQ(fromArguments.status.code, fromInput.status.code);
    EXPECT_EQ(Snapshot(given), Snapshot(piped));
    // Not a run that did nothing: the first tag was taken.
    EXPECT_NE(fromArguments.output.find("Enter area name [enter - exit] : " +
                                        c.arguments[c.arguments[0] == "--" ? 1 : 0].substr(0, 60)),
              std::string::npos)
        << fromArguments.output;
  }
}

// Each answer shown as a real run would show it, and the base files that
// are there now; nothing is made, changed or deleted, SQUISH.TMP included.
TEST(Preview, ShowsWhatARunWouldDoAndChangesNothing) {
  ScratchDirectory dir, real;
  const std::string config =
      kGone + kKeep + "EchoArea GONE bases/other\r\n" + kDashLine + "EchoArea BARE bases/bare\r\n";
  for (const ScratchDirectory* d : {&dir, &real}) {
    ASSERT_TRUE(d->Write("SQUISH.CFG", config));
    WriteBase(*d, "bases/gone");
    WriteBase(*d, "bases/keep");
    ASSERT_TRUE(d->Write("bases/other.sqi", "other"));
    ASSERT_TRUE(d->Write("SQUISH.TMP", "a run's leftover"));
  }
  std::map<std::string, std::string> before = Snapshot(dir);
  const std::string answers = "gone\nnothing\nGone\nbare\n\n";
  PipedRun preview = RunTagdrop(dir, {"--dry-run"}, answers);
  EXPECT_EQ(preview.status.code, 0) << preview.output;
  EXPECT_EQ(preview.error, "");
  EXPECT_EQ(Snapshot(dir), before);
  std::size_t at = preview.output.find("Nothing will be changed: this is a preview.\r\n");
  ASSERT_NE(at, std::string::npos) << preview.output;
  const char* const shown[] = {
      "Enter area name [enter - exit] : gone\r\n\r\n",
      "Delete area : GONE [bases/gone]\r\n",
      "  bases/gone.sqd\r\n  bases/gone.sqi\r\n  bases/gone.sql\r\n  bases/gone.sqp\r\n\r\n",
      "Delete area : GONE [bases/other]\r\n  bases/other.sqi\r\n\r\n",
      "Enter area name [enter - exit] : nothing\r\n\r\nNo area line names NOTHING.\r\n\r\n",
      // Already previewed: gone, as after a real pass.
      "Enter area name [enter - exit] : Gone\r\n\r\nNo area line names GONE.\r\n\r\n",
      "Delete area : BARE [bases/bare]\r\n  no base files\r\n\r\n",
      "Enter area name [enter - exit] : \r\n\r\nExit.\r\n",
  };
  for (const char* text : shown) {
    std::size_t found = preview.output.find(text, at);
    EXPECT_NE(found, std::string::npos) << text << "\n" << preview.output;
    if (found != std::string::npos) at = found + std::string(text).size();
  }
  // What the preview named is what a real run removes.
  PipedRun run = RunTagdrop(real, {}, answers);
  EXPECT_EQ(run.status.code, 0) << run.output;
  EXPECT_EQ(Contents(real, "SQUISH.CFG"), kKeep + kDashLine);
  EXPECT_FALSE(BaseExists(real, "bases/gone"));
  EXPECT_FALSE(real.Exists("bases/other.sqi"));
}

// An area path over 255 bytes: no report line can show all of it, so no
// base file of it is deleted, though the line goes; the preview says so.
// 256 bytes of "./" steps to a base that exists.
TEST(Preview, APathOver255BytesIsNeverDeleted) {
  ScratchDirectory dir;
  std::string path = "bases/";
  while (path.size() < 256 - 4) path += "./";
  path += "long";
  ASSERT_EQ(path.size(), 256u);
  const std::string config = "EchoArea LONG " + path + "\r\n" + kKeep;
  ASSERT_TRUE(dir.Write("SQUISH.CFG", config));
  WriteBase(dir, path);
  PipedRun preview = RunTagdrop(dir, {"-n", "long"}, "");
  EXPECT_EQ(preview.status.code, 0) << preview.error;
  EXPECT_NE(
      preview.output.find("\r\n  area path over 255 bytes: no base file is deleted\r\n\r\nEnter"),
      std::string::npos)
      << preview.output;
  EXPECT_EQ(Contents(dir, "SQUISH.CFG"), config);
  PipedRun run = RunTagdrop(dir, {"long"}, "");
  EXPECT_EQ(run.status.code, 0) << run.error;
  const std::string report = "Delete area : LONG [" + path;
  EXPECT_NE(run.output.find(report.substr(0, 255) + "\r\n"), std::string::npos) << run.output;
  EXPECT_EQ(Contents(dir, "SQUISH.CFG"), kKeep);
  EXPECT_TRUE(BaseExists(dir, path));
}

// The 255 bytes a long path keeps name a base that exists, and a later
// line of the tag has a short path: the long one is still not deleted,
// and the short one is.
TEST(Preview, APathOver255BytesKeepsItsBaseBesideShortOnes) {
  ScratchDirectory dir;
  std::string kept = "bases/";
  while (kept.size() < 255 - 4) kept += "./";
  kept += "lon";
  ASSERT_EQ(kept.size(), 255u);
  ASSERT_TRUE(
      dir.Write("SQUISH.CFG", "EchoArea LONG " + kept + "g\r\nEchoArea LONG bases/short\r\n"));
  WriteBase(dir, kept);
  WriteBase(dir, "bases/short");
  PipedRun run = RunTagdrop(dir, {"long"}, "");
  EXPECT_EQ(run.status.code, 0) << run.error;
  EXPECT_TRUE(BaseExists(dir, kept));
  EXPECT_FALSE(BaseExists(dir, "bases/short"));
}

// A save by another program while the prompt waits: the preview shows
// what the answer names in the saved file, as a run would remove it.
TEST(Preview, ShowsTheConfigurationSavedWhileThePromptWaits) {
  if (RunsWindowsBuild()) GTEST_SKIP() << "POSIX only: a save by rename over the open SQUISH.CFG";
  ScratchDirectory dir;
  ASSERT_TRUE(dir.Write("SQUISH.CFG", kGone + kKeep));
  SessionOptions options;
  options.inputFromPipe = true;
  options.arguments = {"-n"};
  TerminalSession run(kBinary, dir.Path(), options);
  ASSERT_TRUE(run.Start());
  ASSERT_TRUE(run.WaitForText("Enter area name [enter - exit] :")) << run.Screen();
  const std::string saved = "EchoArea ADDED bases/added -$\r\n" + kKeep;
  ASSERT_TRUE(dir.Write("SQUISH.CFG.new", saved));
  ASSERT_EQ(rename(dir.PathOf("SQUISH.CFG.new").c_str(), dir.PathOf("SQUISH.CFG").c_str()), 0);
  run.Send("added\n\n");
  ASSERT_TRUE(run.WaitForExit()) << run.Screen();
  EXPECT_EQ(run.Status().code, 0) << run.StandardError();
  EXPECT_NE(run.Screen().find("Delete area : ADDED [bases/added]"), std::string::npos)
      << run.Screen();
  EXPECT_EQ(Contents(dir, "SQUISH.CFG"), saved);
}

// Each pass of a preview lets SQUISH.CFG go: more passes than the process
// may hold descriptors (64 here) end as well as one.
TEST(Preview, ManyPassesHoldNoMoreFiles) {
  if (RunsWindowsBuild()) GTEST_SKIP() << "POSIX only: a limit on descriptors";
  ScratchDirectory dir;
  ASSERT_TRUE(dir.Write("SQUISH.CFG", kGone + kKeep));
  std::vector<std::string> arguments = {"-n"};
  for (int i = 0; i < 1100; ++i) arguments.push_back("t" + std::to_string(i));
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  rlimit few = before;
  few.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &few), 0);  // the program started now inherits it
  PipedRun preview = RunTagdrop(dir, arguments, "");
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);
  EXPECT_EQ(preview.status.code, 0) << preview.error;
  EXPECT_NE(preview.output.find("No area line names T1099."), std::string::npos);
}

// The preview takes no lock: a run holding the directory does not stop it,
// where it stops a real run.
TEST(Preview, TakesNoLockAnotherRunWouldMeet) {
  if (RunsWindowsBuild()) GTEST_SKIP() << "POSIX only: the lock is flock on the directory";
  ScratchDirectory dir;
  ASSERT_TRUE(dir.Write("SQUISH.CFG", kGone + kKeep));
  WriteBase(dir, "bases/gone");
  int held = open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  PipedRun preview = RunTagdrop(dir, {"-n", "gone"}, "");
  PipedRun run = RunTagdrop(dir, {"gone"}, "");
  close(held);
  EXPECT_EQ(preview.status.code, 0) << preview.error;
  EXPECT_NE(preview.output.find("  bases/gone.sqp\r\n"), std::string::npos) << preview.output;
  EXPECT_NE(run.status.code, 0) << "the lock was not held";
  EXPECT_EQ(Contents(dir, "SQUISH.CFG"), kGone + kKeep);
  EXPECT_TRUE(BaseExists(dir, "bases/gone"));
}

}  // namespace
