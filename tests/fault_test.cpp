// Faults met by the real binary: each one ends with the I/O failure report
// naming the failed step, and leaves SQUISH.CFG, SQUISH.TMP and the message
// bases exactly as the step reached says; the next run then behaves as told.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "terminal_session.h"

namespace {

const char* const kBinary = TAGDROP_BINARY;
const std::string kExtensions[] = {".sqd", ".sqi", ".sql", ".sqp"};

const std::string kKeep = "EchoArea KEEP bases/keep -$\r\n";
const std::string kGone = "EchoArea GONE bases/gone -$\r\n";

// Ends where SQUISH.CFG is after a step: untouched, or a named content.
struct Expected {
  std::string config;  // "" when SQUISH.CFG is gone
  bool configExists = true;
  std::string temp;  // what SQUISH.TMP holds
  bool tempExists = false;
};

struct Case {
  const char* name;
  std::string config;
  std::string fault;  // TAGDROP_FAULT, or "" for none
  bool asNobody = false;
  std::string answers;
  std::string report;
  int exitCode;
  bool goneDeleted;  // the matched base was deleted before the fault
  Expected after;
  bool nextRunCannotOpen = false;  // SQUISH.CFG is gone, so the next run stops
};

std::string Read(const ScratchDirectory& dir, const std::string& name) {
  std::string bytes;
  EXPECT_TRUE(dir.Read(name, &bytes)) << name;
  return bytes;
}

void WriteBase(const ScratchDirectory& dir, const std::string& path) {
  for (const std::string& extension : kExtensions) ASSERT_TRUE(dir.Write(path + extension, path));
}

bool BaseExists(const ScratchDirectory& dir, const std::string& path) {
  for (const std::string& extension : kExtensions)
    if (dir.Exists(path + extension)) return true;
  return false;
}

PipedOptions WithFault(const std::string& fault) {
  PipedOptions options;
  if (!fault.empty()) {
    options.environment = {std::string("LD_PRELOAD=") + FAULT_LIBRARY, "TAGDROP_FAULT=" + fault,
                           // the preloaded library comes before the sanitizer's runtime
                           "ASAN_OPTIONS=verify_asan_link_order=0"};
  }
  return options;
}

void ExpectFilesAfter(const ScratchDirectory& dir, const Expected& after) {
  EXPECT_EQ(dir.Exists("SQUISH.CFG"), after.configExists);
  if (after.configExists) {
    EXPECT_EQ(Read(dir, "SQUISH.CFG"), after.config);
  }
  EXPECT_EQ(dir.Exists("SQUISH.TMP"), after.tempExists);
  if (after.tempExists) {
    EXPECT_EQ(Read(dir, "SQUISH.TMP"), after.temp);
  }
}

// The next run without a fault: it finishes the removal, or stops at the
// open when the fault left no SQUISH.CFG, leaving SQUISH.TMP alone.
void ExpectNextRun(const ScratchDirectory& dir, const Case& c, const std::string& newConfig) {
  std::string tempBefore = dir.Exists("SQUISH.TMP") ? Read(dir, "SQUISH.TMP") : "";
  PipedRun run = RunWithPipes(kBinary, dir.Path(), "gone\n\n");
  EXPECT_EQ(run.error, "");
  if (c.nextRunCannotOpen) {
    EXPECT_EQ(run.status.code, 2);
    EXPECT_NE(run.output.find("Error Program can't open SQUISH.CFG"), std::string::npos);
    EXPECT_EQ(Read(dir, "SQUISH.TMP"), tempBefore);
    return;
  }
  EXPECT_EQ(run.status.code, 0) << run.output;
  EXPECT_EQ(Read(dir, "SQUISH.CFG"), newConfig);
  EXPECT_FALSE(dir.Exists("SQUISH.TMP"));
  EXPECT_FALSE(BaseExists(dir, "bases/gone"));
}

TEST(Faults, EachFailedStepIsReportedAndLeavesTheFilesAsItFoundThem) {
  if (RunsWindowsBuild())
    GTEST_SKIP() << "POSIX only: the faults are injected into the C library's file calls by a "
                    "preloaded library, and one case runs as the user nobody";
  // 128 bytes in all, so the end-of-file test is what reads again.
  const std::string filler = "EchoArea FILLER bases/filler -$ " + std::string(65, 'f') + "\r\n";
  const std::string exact = kGone + filler;
  ASSERT_EQ(exact.size(), 128u);
  const std::string longLine = "EchoArea LONG bases/long " + std::string(200, 'l') + "\r\n";
  const std::string longFirstWord = std::string(300, 'k') + " KEEP x\r\n";
  const std::string small = kGone + kKeep;
  const std::string large = kGone + longLine + kKeep;
  const std::string smallNew = kKeep;
  const std::string largeNew = longLine + kKeep;

  const Case cases[] = {
      // The opens: SQUISH.CFG, its directory for the lock, SQUISH.TMP.
      {"creating SQUISH.TMP meets a full disk",
       small,
       "open:3:28",
       false,
       "gone\n\n",
       "Runtime error 28 at 00000101 TID=1.\r\n",
       28,
       false,
       {small, true, "", false}},
      {"the directory is not writable",
       small,
       "",
       true,
       "gone\n\n",
       "Runtime error 13 at 00000101 TID=1.\r\n",
       13,
       false,
       {small, true, "", false}},
      {"a read in the middle of a line fails",
       large,
       "read:2:5",
       false,
       "gone\n\n",
       "Runtime error 5 at 00000201 TID=1.\r\n",
       5,
       true,
       {large, true, "", true}},
      // Only a line's first 255 bytes are held; the rest of a long kept line
      // is read again, once its second word has shown it is kept.
      {"reading the rest of a long line again fails",
       longFirstWord + kGone,
       "pread:1:5",
       false,
       "gone\n\n",
       "Runtime error 5 at 00000201 TID=1.\r\n",
       5,
       false,
       {longFirstWord + kGone, true, std::string(128, 'k'), true}},  // one full buffer reached it
      {"the end-of-file test fails to read",
       exact,
       "read:2:5",
       false,
       "gone\n\n",
       "Runtime error 5 at 00000401 TID=1.\r\n",
       5,
       true,
       {exact, true, "", true}},
      {"writing a full buffer meets a full disk",
       large,
       "write:1:28",
       false,
       "gone\n\n",
       "Runtime error 28 at 00000301 TID=1.\r\n",
       28,
       true,
       {large, true, "", true}},
      {"closing SQUISH.CFG fails",
       small,
       "close:1:5",
       false,
       "gone\n\n",
       "Runtime error 5 at 00000501 TID=1.\r\n",
       5,
       true,
       {small, true, "", true}},
      {"the last lines of SQUISH.TMP meet a full disk",
       small,
       "write:1:28",
       false,
       "gone\n\n",
       "Runtime error 28 at 00000601 TID=1.\r\n",
       28,
       true,
       {small, true, "", true}},
      {"syncing SQUISH.TMP fails",
       large,
       "fsync:1:5",
       false,
       "gone\n\n",
       "Runtime error 5 at 00000601 TID=1.\r\n",
       5,
       true,
       {large, true, largeNew, true}},
      {"closing SQUISH.TMP fails",
       small,
       "close:2:5",
       false,
       "gone\n\n",
       "Runtime error 5 at 00000601 TID=1.\r\n",
       5,
       true,
       {small, true, smallNew, true}},
      {"the rename fails once SQUISH.CFG is deleted",
       large,
       "renameat2:1:5",
       false,
       "gone\n\n",
       "Runtime error 5 at 00000701 TID=1.\r\n",
       5,
       true,
       {"", false, largeNew, true},
       true},
      {"syncing the directory after the rename fails",
       small,
       "fsync:2:5",
       false,
       "gone\n\n",
       "Runtime error 5 at 00000702 TID=1.\r\n",
       5,
       true,
       {smallNew, true, "", false}},
      {"closing SQUISH.TMP after the empty answer fails",
       small,
       "close:1:5",
       false,
       "\n",
       "Runtime error 5 at 00000602 TID=1.\r\n",
       5,
       false,
       {small, true, "", true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.asNobody && geteuid() != 0) {
      ADD_FAILURE() << "needs root to run the program as another user";
      continue;
    }
    ScratchDirectory dir;
    if (c.asNobody) chmod(dir.Path().c_str(), 0755);  // it may enter, but not write
    ASSERT_TRUE(dir.Write("SQUISH.CFG", c.config));
    WriteBase(dir, "bases/gone");
    WriteBase(dir, "bases/keep");
    PipedOptions options = WithFault(c.fault);
    options.asNobody = c.asNobody;
    PipedRun run = RunWithPipes(kBinary, dir.Path(), c.answers, options);

    EXPECT_EQ(run.error, c.report);
    EXPECT_EQ(run.status.signal, 0);
    EXPECT_EQ(run.status.code, c.exitCode) << run.output;
    EXPECT_EQ(BaseExists(dir, "bases/gone"), !c.goneDeleted);
    EXPECT_TRUE(BaseExists(dir, "bases/keep"));
    ExpectFilesAfter(dir, c.after);
    std::string newConfig = c.config;
    newConfig.erase(newConfig.find(kGone), kGone.size());
    ExpectNextRun(dir, c, newConfig);
  }
}

// Script run by sh in a mount namespace of its own, with Arguments and
// then the program as $1, $2 ...; exit code 125 tells that the namespace
// or its mounts could not be made.
PipedRun RunInMountNamespace(const std::string& script, std::vector<std::string> arguments,
                             const std::string& input) {
  PipedOptions options;
  options.arguments = {"-m", "sh", "-c", script, "sh"};
  arguments.push_back(kBinary);
  options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
  return RunWithPipes("/usr/bin/unshare", "/", input, options);
}

// A real full disk: a small file system of our own, mounted where only
// this run sees it.
TEST(Faults, AFullFileSystemStopsTheWriteAndLeavesTheConfiguration) {
  if (RunsWindowsBuild())
    GTEST_SKIP() << "POSIX only: the full disk is a tmpfs in a mount namespace";
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  ScratchDirectory source, result, mountPoint;
  std::string config = kGone;
  for (int i = 0; config.size() < 40000; ++i)
    config += "EchoArea AREA" + std::to_string(i) + " bases/a -$\r\n";
  ASSERT_TRUE(source.Write("SQUISH.CFG", config));
  WriteBase(source, "bases/gone");
  std::string script =
      "mount -t tmpfs -o size=64k tmpfs \"$1\" || exit 125\n"
      "cp -a \"$2/.\" \"$1/\" && cd \"$1\" || exit 125\n"
      "printf 'gone\\n\\n' | \"$4\"; status=$?\n"
      "cp -a \"$1/.\" \"$3/\"; exit $status\n";
  PipedRun run = RunInMountNamespace(script, {mountPoint.Path(), source.Path(), result.Path()}, "");
  if (run.status.code == 125) GTEST_SKIP() << "no private mount namespace here: " << run.error;

  EXPECT_EQ(run.status.code, 28) << run.output;
  EXPECT_TRUE(run.error.starts_with("Runtime error 28 at 00000301 TID=1.\r\n")) << run.error;
  EXPECT_EQ(Read(result, "SQUISH.CFG"), config);
  EXPECT_TRUE(result.Exists("SQUISH.TMP"));
  EXPECT_FALSE(BaseExists(result, "bases/gone"));
}

// A real read error: SQUISH.CFG is the program's own memory, bound over the
// name where only this run sees it, and address 0 reads as EIO.
TEST(Faults, AFileThatFailsToReadStopsAtTheReadAndLeavesTheFiles) {
  if (RunsWindowsBuild()) GTEST_SKIP() << "POSIX only: the failing file is Linux's /proc/PID/mem";
  if (geteuid() != 0) GTEST_SKIP() << "binding a file over a name needs root";
  ScratchDirectory dir;
  ASSERT_TRUE(dir.Write("SQUISH.CFG", kGone + kKeep));
  WriteBase(dir, "bases/gone");
  // exec keeps the shell's process, so /proc/$$ is the program's own.
  std::string script =
      "mount --bind /proc/$$/mem \"$1/SQUISH.CFG\" || exit 125\n"
      "cd \"$1\" && exec \"$2\"\n";
  PipedRun run = RunInMountNamespace(script, {dir.Path()}, "gone\n\n");
  if (run.status.code == 125) GTEST_SKIP() << "no private mount namespace here: " << run.error;

  EXPECT_EQ(run.status.code, 5) << run.output;
  EXPECT_EQ(run.error, "Runtime error 5 at 00000201 TID=1.\r\n");
  EXPECT_EQ(Read(dir, "SQUISH.CFG"), kGone + kKeep);
  EXPECT_EQ(Read(dir, "SQUISH.TMP"), "");
  EXPECT_TRUE(BaseExists(dir, "bases/gone"));
}

// With no null device to stand in for a closed standard input the program
// opens nothing else: SQUISH.CFG must never take descriptor 0.
TEST(Faults, ClosedStandardInputAndNoNullDeviceStopBeforeAnyFile) {
  if (RunsWindowsBuild()) GTEST_SKIP() << "POSIX only: descriptors and /dev/null";
  if (geteuid() != 0) GTEST_SKIP() << "hiding /dev/null in a mount namespace needs root";
  ScratchDirectory dir;
  ASSERT_TRUE(dir.Write("SQUISH.CFG", kGone + kKeep));
  std::string script =
      "mount -t tmpfs none /dev || exit 125\n"
      "cd \"$1\" && exec \"$2\" <&-\n";
  PipedRun run = RunInMountNamespace(script, {dir.Path()}, "gone\n\n");
  if (run.status.code == 125) GTEST_SKIP() << "no private mount namespace here: " << run.error;

  EXPECT_EQ(run.status.code, ENOENT) << run.output;
  EXPECT_EQ(run.error, "Runtime error 2 at 00000001 TID=1.\r\n");
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(Read(dir, "SQUISH.CFG"), kGone + kKeep);
  EXPECT_FALSE(dir.Exists("SQUISH.TMP"));
}

}  // namespace
