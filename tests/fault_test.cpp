// Faults met by the real binary: each one ends with the I/O failure report
// naming the failed step, and leaves SQUISH.CFG, SQUISH.TMP and the message
// bases exactly as the step reached says; the next run then behaves as told.
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "program_checks.h"
#include "terminal_session.h"

namespace {

const char* const kBinary = TAGDROP_BINARY;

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
  Expected after;
  bool nextRunCannotOpen = false;  // SQUISH.CFG is gone, so the next run stops
  // The new SQUISH.CFG was in place but not yet durable: the area is gone
  // from it, its base stays, and the next run finds nothing to remove.
  bool baseOutlivesArea = false;
};

std::string Read(const ScratchDirectory& dir, const std::string& name) {
  std::string bytes;
  EXPECT_TRUE(dir.Read(name, &bytes)) << name;
  return bytes;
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
  EXPECT_EQ(BaseExists(dir, "bases/gone"), c.baseOutlivesArea);
}

// True when the user nobody may run the program at Path: each directory
// above it lets that user through.
bool NobodyCanRun(const std::string& path) {
  pid_t child = fork();
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    _exit(access(path.c_str(), X_OK) == 0 ? 0 : 1);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The program where nobody can run it: the built one, or, when the
// checkout lies where nobody may not enter (a private home directory, a
// mktemp -d), a copy in Place; the program needs nothing else of the
// build. "" when neither can be run.
std::string ProgramForNobody(const ScratchDirectory& place) {
  if (NobodyCanRun(kBinary)) return kBinary;
  std::string copy = place.PathOf("tagdrop");
  std::error_code error;
  std::filesystem::copy_file(kBinary, copy, error);
  if (error || chmod(place.Path().c_str(), 0755) != 0 || chmod(copy.c_str(), 0755) != 0 ||
      !NobodyCanRun(copy))
    return "";
  return copy;
}

TEST(Faults, EachFailedStepIsReportedAndLeavesTheFilesAsItFoundThem) {
  if (RunsWindowsBuild())
    GTEST_SKIP() << "POSIX only: the faults are injected into the C library's file calls by a "
                    "preloaded library, and one case runs as the user nobody";
  // The 64 KiB of a buffer in all, so the end-of-file test is what reads
  // again.
  constexpr std::size_t kBuffer = 64 * 1024;
  const std::string filler =
      "EchoArea FILLER bases/filler -$ " + std::string(kBuffer - 63, 'f') + "\r\n";
  const std::string exact = kGone + filler;
  ASSERT_EQ(exact.size(), kBuffer);
  // Longer than a buffer: read, and written, in more than one piece.
  const std::string longLine = "EchoArea LONG bases/long " + std::string(kBuffer, 'l') + "\r\n";
  const std::string longFirstWord = std::string(kBuffer + 300, 'k') + " KEEP x\r\n";
  const std::string small = kGone + kKeep;
  const std::string large = kGone + longLine + kKeep;
  const std::string smallNew = kKeep;
  const std::string largeNew = longLine + kKeep;

  const Case cases[] = {
      // The opens: the controlling terminal, the directory the run starts
      // in, SQUISH.CFG's name as it is looked up, the directory that holds
      // it, that directory again for the lock, SQUISH.CFG, SQUISH.TMP.
      {"creating SQUISH.TMP meets a full disk",
       small,
       "open:9:28",
       false,
       "gone\n\n",
       "Runtime error 28 at 00000101 TID=1.\r\n",
       28,
       {small, true, "", false}},
      {"the directory is not writable",
       small,
       "",
       true,
       "gone\n\n",
       "Runtime error 13 at 00000101 TID=1.\r\n",
       13,
       {small, true, "", false}},
      {"a read in the middle of a line fails",
       large,
       "read:2:5",
       false,
       "gone\n\n",
       "Runtime error 5 at 00000201 TID=1.\r\n",
       5,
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
       {longFirstWord + kGone, true, "", true}},  // what was held waits in SQUISH.TMP's buffer
      {"the end-of-file test fails to read",
       exact,
       "read:2:5",
       false,
       "gone\n\n",
       "Runtime error 5 at 00000401 TID=1.\r\n",
       5,
       {exact, true, "", true}},
      {"writing a full buffer meets a full disk",
       large,
       "write:1:28",
       false,
       "gone\n\n",
       "Runtime error 28 at 00000301 TID=1.\r\n",
       28,
       {large, true, "", true}},
      {"closing SQUISH.CFG fails",
       small,
       "close:3:5",
       false,
       "gone\n\n",
       "Runtime error 5 at 00000501 TID=1.\r\n",
       5,
       {small, true, smallNew, true}},
      {"the last lines of SQUISH.TMP meet a full disk",
       small,
       "write:1:28",
       false,
       "gone\n\n",
       "Runtime error 28 at 00000601 TID=1.\r\n",
       28,
       {small, true, "", true}},
      {"syncing SQUISH.TMP fails",
       large,
       "fsync:1:5",
       false,
       "gone\n\n",
       "Runtime error 5 at 00000601 TID=1.\r\n",
       5,
       {large, true, largeNew, true}},
      {"closing SQUISH.TMP fails",
       small,
       "close:1:5",
       false,
       "gone\n\n",
       "Runtime error 5 at 00000601 TID=1.\r\n",
       5,
       {small, true, smallNew, true}},
      // SQUISH.CFG is never deleted: the names are exchanged in one call.
      {"the exchange of the names fails",
       large,
       "renameat2:1:5",
       false,
       "gone\n\n",
       "Runtime error 5 at 00000701 TID=1.\r\n",
       5,
       {large, true, largeNew, true}},
      {"a file system that exchanges no names: the rename over it fails",
       large,
       "renameat2:1:22,rename:1:5",
       false,
       "gone\n\n",
       "Runtime error 5 at 00000701 TID=1.\r\n",
       5,
       {large, true, largeNew, true}},
      {"syncing the directory before SQUISH.CFG is deleted fails",
       small,
       "fsync:2:5",
       false,
       "gone\n\n",
       "Runtime error 5 at 00000603 TID=1.\r\n",
       5,
       {small, true, smallNew, true}},
      // The old configuration is SQUISH.TMP until the exchange is durable.
      {"syncing the directory after the exchange fails",
       small,
       "fsync:3:5",
       false,
       "gone\n\n",
       "Runtime error 5 at 00000702 TID=1.\r\n",
       5,
       {smallNew, true, small, true},
       false,
       true},
      // Where names can be neither exchanged nor renamed over, the hard
      // link's old name, SQUISH.TMP, goes with the link.
      {"syncing the directory after the hard link fails",
       small,
       "renameat2:1:22,rename:1:17,renameat2:2:22,fsync:3:5",
       false,
       "gone\n\n",
       "Runtime error 5 at 00000702 TID=1.\r\n",
       5,
       {smallNew, true, "", false},
       false,
       true},
      // The unlink before that rename: the first, as no base file goes
      // before the replace.
      {"deleting SQUISH.CFG where it cannot be renamed over fails",
       small,
       "renameat2:1:22,rename:1:17,unlink:1:13",
       false,
       "gone\n\n",
       "Runtime error 13 at 00000701 TID=1.\r\n",
       13,
       {small, true, smallNew, true}},
      {"closing SQUISH.TMP after the empty answer fails",
       small,
       "close:1:5",
       false,
       "\n",
       "Runtime error 5 at 00000602 TID=1.\r\n",
       5,
       {small, true, "", true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.asNobody && geteuid() != 0) {
      ADD_FAILURE() << "needs root to run the program as another user";
      continue;
    }
    ScratchDirectory dir, programPlace;
    std::string program = kBinary;
    if (c.asNobody) {
      program = ProgramForNobody(programPlace);
      if (program.empty()) {
        std::printf("skipped, %s: the user nobody can run no copy of %s in %s\n", c.name, kBinary,
                    programPlace.Path().c_str());
        continue;
      }
      chmod(dir.Path().c_str(), 0755);  // it may enter, but not write
      ASSERT_TRUE(NobodyCanRun(dir.Path()));
    }
    ASSERT_TRUE(dir.Write("SQUISH.CFG", c.config));
    WriteBase(dir, "bases/gone");
    WriteBase(dir, "bases/keep");
    PipedOptions options = WithFault(c.fault);
    options.asNobody = c.asNobody;
    PipedRun run = RunWithPipes(program, dir.Path(), c.answers, options);

    EXPECT_EQ(run.error, c.report);
    EXPECT_EQ(run.status.signal, 0);
    EXPECT_EQ(run.status.code, c.exitCode) << run.output;
    // No base goes before the new SQUISH.CFG is in place and durable.
    EXPECT_TRUE(BaseExists(dir, "bases/gone"));
    EXPECT_TRUE(BaseExists(dir, "bases/keep"));
    ExpectFilesAfter(dir, c.after);
    std::string newConfig = c.config;
    newConfig.erase(newConfig.find(kGone), kGone.size());
    ExpectNextRun(dir, c, newConfig);
  }
}

// A run given Fault that must end as a run without it does: the answer
// carried out, SQUISH.CFG new, no SQUISH.TMP.
void ExpectCarriedOutDespite(const std::string& fault) {
  SCOPED_TRACE(fault);
  ScratchDirectory dir;
  ASSERT_TRUE(dir.Write("SQUISH.CFG", kGone + kKeep));
  WriteBase(dir, "bases/gone");
  WriteBase(dir, "bases/keep");
  ExpectGoneRemoved(dir, RunWithPipes(kBinary, dir.Path(), "gone\n\n", WithFault(fault)));
}

// A failed look at SQUISH.CFG's name, again after the answer or before
// the replace, is its own failure, not a save by another program: the run
// stops with that error where it was met, and nothing is deleted.
TEST(Faults, AFailedLookUpIsToldUnderItsOwnNumber) {
  if (RunsWindowsBuild()) GTEST_SKIP() << "POSIX only: links, names in any case, injected faults";
  enum Name { kLinked, kLowerCase, kExact };
  struct Row {
    const char* name;
    Name config;
    const char* fault;
    int error;
    const char* place;              // "" for "Program can't open SQUISH.CFG"
    bool afterTheExchange = false;  // the old configuration is then SQUISH.TMP
  };
  const Row rows[] = {
      {"the link read again at the answer", kLinked, "readlink:2:5", 5, "00000103"},
      {"the link read again before the replace", kLinked, "readlink:3:5", 5, "00000703"},
      {"a name on the link's way opened again before the replace", kLinked, "open:20:5", 5,
       "00000703"},
      {"the exact name looked for, only squish.cfg there", kLowerCase, "lstat:1:5", 5, ""},
      {"squish.cfg's directory read again at the answer", kLowerCase, "getdents64:3:5", 5,
       "00000103"},
      {"squish.cfg's directory read again before the replace", kLowerCase, "getdents64:5:5", 5,
       "00000703"},
      {"the lease asked for again after the exchange", kExact, "fcntl:3:13", 13, "00000703", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScratchDirectory dir;
    const char* const names[] = {"real/main.cfg", "squish.cfg", "SQUISH.CFG"};
    const std::string name = names[row.config];
    ASSERT_TRUE(dir.Write(name, kGone + kKeep));
    if (row.config == kLinked) {
      ASSERT_EQ(symlink("real/main.cfg", dir.PathOf("SQUISH.CFG").c_str()), 0);
    }
    WriteBase(dir, "bases/gone");
    PipedRun run = RunWithPipes(kBinary, dir.Path(), "gone\n\n", WithFault(row.fault));
    EXPECT_EQ(run.status.code, row.error) << run.output;
    if (*row.place == 0) {
      EXPECT_EQ(run.error, "");
      EXPECT_NE(run.output.find("Error Program can't open SQUISH.CFG"), std::string::npos);
    } else {
      EXPECT_EQ(run.error,
                "Runtime error " + std::to_string(row.error) + " at " + row.place + " TID=1.\r\n");
    }
    EXPECT_EQ(Read(dir, name), row.afterTheExchange ? kKeep : kGone + kKeep);
    if (row.afterTheExchange) {
      EXPECT_EQ(Read(dir, "SQUISH.TMP"), kGone + kKeep);
    }
    EXPECT_TRUE(BaseExists(dir, "bases/gone"));
  }
  // Interrupted, the lease asked for again is asked for once more.
  ExpectCarriedOutDespite("fcntl:3:4");
}

// A file system mounted to let signals through answers EINTR from any
// call; each is made again, never reported.
TEST(Faults, AnInterruptedFileCallIsMadeAgain) {
  if (RunsWindowsBuild()) GTEST_SKIP() << "POSIX only: EINTR";
  const char* const calls[] = {"open",  "read",      "write", "fsync",  "unlink",
                               "stat",  "lstat",     "fstat", "fchown", "fchmod",
                               "flock", "renameat2", "close", "pread",  "fgetxattr"};
  for (const char* call : calls)
    for (int n = 1; n <= 3; ++n)
      ExpectCarriedOutDespite(std::string(call) + ":" + std::to_string(n) + ":4");
  // The rename's fallbacks, reached where the flag is refused.
  ExpectCarriedOutDespite("renameat2:1:22,link:1:4");
  ExpectCarriedOutDespite("renameat2:1:22,link:1:1,lstat:8:4");  // the look at the free name
  ExpectCarriedOutDespite("renameat2:1:22,link:1:1,rename:1:4");
}

// After the replace the old configuration, then named SQUISH.TMP, is gone
// at once: a next pass that stops before it makes its own SQUISH.TMP (its
// SQUISH.CFG cannot be opened: the 34th open, after those of the pass and
// of the lookups of the four base files) leaves no old file behind.
TEST(Faults, TheOldConfigurationIsGoneOnceReplaced) {
  if (RunsWindowsBuild()) GTEST_SKIP() << "POSIX only: the faults are injected into the C library";
  ScratchDirectory dir;
  ASSERT_TRUE(dir.Write("SQUISH.CFG", kGone + kKeep));
  WriteBase(dir, "bases/gone");
  PipedRun run = RunWithPipes(kBinary, dir.Path(), "gone\n\n", WithFault("open:34:5"));
  EXPECT_EQ(run.status.code, 5);
  EXPECT_NE(run.output.find("Delete area : GONE"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Error Program can't open SQUISH.CFG"), std::string::npos);
  EXPECT_EQ(Contents(dir, "SQUISH.CFG"), kKeep);
  EXPECT_FALSE(dir.Exists("SQUISH.TMP"));
}

// A directory that cannot be read while a name is looked for in any case:
// no name is taken from what was read of it, and the failure is told.
TEST(Faults, ADirectoryThatFailsToReadGivesNoNameInAnyCase) {
  if (RunsWindowsBuild()) GTEST_SKIP() << "POSIX only: names in any case";
  ScratchDirectory dir;
  ASSERT_TRUE(dir.Write("squish.cfg", kGone + kKeep));
  WriteBase(dir, "bases/gone");
  PipedRun run = RunWithPipes(kBinary, dir.Path(), "gone\n\n", WithFault("getdents64:2:5"));
  EXPECT_EQ(run.status.code, 5) << run.output;
  EXPECT_NE(run.output.find("Error Program can't open SQUISH.CFG"), std::string::npos);
  EXPECT_EQ(Contents(dir, "squish.cfg"), kGone + kKeep);
  EXPECT_TRUE(BaseExists(dir, "bases/gone"));
  // Interrupted, the read is made again.
  run = RunWithPipes(kBinary, dir.Path(), "gone\n\n", WithFault("getdents64:2:4"));
  EXPECT_EQ(run.status.code, 0) << run.output << run.error;
  EXPECT_EQ(Contents(dir, "squish.cfg"), kKeep);
  EXPECT_FALSE(BaseExists(dir, "bases/gone"));
}

// What FAT, exFAT and NTFS through FUSE cannot do, one refusal at a time
// and together: the removal is carried out all the same.
TEST(Faults, WhatAFileSystemCannotDoIsDoneWithout) {
  if (RunsWindowsBuild()) GTEST_SKIP() << "POSIX only: injected into the C library's calls";
  const char* const refusals[] = {
      "renameat2:1:22,link:1:1",              // exFAT: no RENAME_NOREPLACE, no hard links
      "renameat2:1:38,link:1:95",             // neither call there at all
      "renameat2:1:22,link:1:38",             //
      "fchown:1:38,fchown:2:38,fchmod:1:38",  // vfat: no owners, no modes
      "fchown:1:95,fchmod:1:95",              //
      "fchown:1:1,fchown:2:1,fchmod:1:1",     // no owner can be set, nor a mode
      "fsetxattr:1:95",                       // no ACLs
      "fgetxattr:1:95",                       // no ACL to read either
      "flock:1:37",                           // no locks (NFS without its lock daemon)
      "flock:1:95",                           //
      "fsync:2:22,fsync:3:22",                // a directory cannot be synced
      // No rename over a file: SQUISH.CFG deleted, then a rename that never
      // replaces, or, where that flag is refused too, a hard link.
      "renameat2:1:22,rename:1:17",
      "renameat2:1:22,rename:1:17,renameat2:2:22",
  };
  for (const char* refusal : refusals) ExpectCarriedOutDespite(refusal);
}

// Where a file system can neither exchange names nor rename over a file,
// SQUISH.CFG is deleted and the fallback rename never replaces a file that
// took its name meanwhile; a link that fails for another reason stops as
// the rename does.
TEST(Faults, TheFallbackRenameStopsWhenItCannotBeSure) {
  if (RunsWindowsBuild()) GTEST_SKIP() << "POSIX only: injected into the C library's calls";
  struct Row {
    const char* fault;
    int error;
  };
  // No exchange, no rename over a file, no rename that never replaces.
  const std::string refused = "renameat2:1:22,rename:1:17,renameat2:2:22,";
  // The fourth lstat is the rename's own look at SQUISH.CFG's name, after
  // those of the pass (SQUISH.CFG looked for as written, SQUISH.TMP's name
  // cleared, SQUISH.CFG looked at before the replace); no base file is
  // looked at before it.
  const Row rows[] = {{"link:1:5", 5}, {"link:1:1,lstat:4:13", 13}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fault);
    ScratchDirectory dir;
    ASSERT_TRUE(dir.Write("SQUISH.CFG", kGone + kKeep));
    WriteBase(dir, "bases/gone");
    PipedRun run = RunWithPipes(kBinary, dir.Path(), "gone\n\n", WithFault(refused + row.fault));
    EXPECT_EQ(run.error, "Runtime error " + std::to_string(row.error) + " at 00000701 TID=1.\r\n");
    EXPECT_EQ(run.status.code, row.error);
    EXPECT_FALSE(dir.Exists("SQUISH.CFG"));
    EXPECT_EQ(Read(dir, "SQUISH.TMP"), kKeep);
  }
}

// A crash or power cut at any call that changes a file or a name leaves
// the old SQUISH.CFG, with its bases, or the new one, whole, and never no
// SQUISH.CFG: the
// names are exchanged in one call, and where that is refused SQUISH.TMP
// is renamed over SQUISH.CFG.
TEST(Faults, AKillAtAnyChangingCallLeavesOnlyASafeState) {
  if (RunsWindowsBuild()) GTEST_SKIP() << "POSIX only: the kill comes from a preloaded library";
  const std::string longLine = "EchoArea LONG bases/long " + std::string(300, 'l') + "\r\n";
  const std::string config = kGone + longLine + kKeep;
  const std::string newConfig = longLine + kKeep;
  for (const char* refused : {"", "renameat2:1:22,"}) {
    int killed = 0;
    for (int n = 1; n < 100; ++n) {
      SCOPED_TRACE(std::string(refused) + "killed at changing call " + std::to_string(n));
      ScratchDirectory dir;
      ASSERT_TRUE(dir.Write("SQUISH.CFG", config));
      WriteBase(dir, "bases/gone");
      PipedRun run = RunWithPipes(kBinary, dir.Path(), "gone\n\n",
                                  WithFault(refused + ("changing:" + std::to_string(n) + ":kill")));
      if (run.status.signal != SIGKILL) {
        EXPECT_EQ(run.status.code, 0) << run.error;
        break;
      }
      ++killed;
      ASSERT_TRUE(dir.Exists("SQUISH.CFG"));
      std::string now = Read(dir, "SQUISH.CFG");
      EXPECT_TRUE(now == config || now == newConfig) << now;
      // A base goes only once SQUISH.CFG no longer names its area.
      if (now == config) {
        EXPECT_TRUE(BaseExists(dir, "bases/gone"));
      }
    }
    EXPECT_GT(killed, 10);  // the calls of a whole pass were reached
  }
}

// A keyboard or input that fails is no answer: nothing is touched.
TEST(Faults, AFailedReadOfTheAnswerStopsWithItsError) {
  if (RunsWindowsBuild()) GTEST_SKIP() << "POSIX only: a directory as standard input";
  ScratchDirectory dir;
  ASSERT_TRUE(dir.Write("SQUISH.CFG", kGone + kKeep));
  WriteBase(dir, "bases/gone");
  PipedOptions options;
  options.arguments = {"-c", "exec \"$0\" < .", kBinary};
  PipedRun run = RunWithPipes("/bin/sh", dir.Path(), "", options);
  EXPECT_EQ(run.error, "Runtime error 21 at 00000102 TID=1.\r\n");
  EXPECT_EQ(run.status.code, EISDIR);
  EXPECT_EQ(run.output.find("Exit."), std::string::npos) << run.output;
  EXPECT_EQ(Read(dir, "SQUISH.CFG"), kGone + kKeep);
  EXPECT_TRUE(BaseExists(dir, "bases/gone"));
}

// A failure report that cannot be written (standard error on a full disk)
// is lost, and the program still ends with the failure's status.
TEST(Faults, AReportThatCannotBeWrittenStillEndsTheRun) {
  if (RunsWindowsBuild()) GTEST_SKIP() << "POSIX only: /dev/full";
  ScratchDirectory dir;
  ASSERT_TRUE(dir.Write("SQUISH.CFG", kGone + kKeep));
  ASSERT_TRUE(dir.Write("SQUISH.TMP/in the way", ""));  // SQUISH.TMP cannot be made: EISDIR
  PipedOptions options;
  options.arguments = {"-c", "exec \"$0\" 2>/dev/full", kBinary};
  options.silenceMilliseconds = 5000;
  PipedRun run = RunWithPipes("/bin/sh", dir.Path(), "gone\n\n", options);
  EXPECT_EQ(run.status.signal, 0);
  EXPECT_EQ(run.status.code, EISDIR);
  EXPECT_EQ(Read(dir, "SQUISH.CFG"), kGone + kKeep);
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
  for (int i = 0; config.size() < 80000; ++i)
    config += "EchoArea AREA" + std::to_string(i) + " bases/a -$\r\n";
  ASSERT_TRUE(source.Write("SQUISH.CFG", config));
  WriteBase(source, "bases/gone");
  std::string script =
      "mount -t tmpfs -o size=128k tmpfs \"$1\" || exit 125\n"
      "cp -a \"$2/.\" \"$1/\" && cd \"$1\" || exit 125\n"
      "printf 'gone\\n\\n' | \"$4\"; status=$?\n"
      "cp -a \"$1/.\" \"$3/\"; exit $status\n";
  PipedRun run = RunInMountNamespace(script, {mountPoint.Path(), source.Path(), result.Path()}, "");
  if (run.status.code == 125) GTEST_SKIP() << "no private mount namespace here: " << run.error;

  EXPECT_EQ(run.status.code, 28) << run.output;
  EXPECT_TRUE(run.error.starts_with("Runtime error 28 at 00000301 TID=1.\r\n")) << run.error;
  EXPECT_EQ(Read(result, "SQUISH.CFG"), config);
  EXPECT_TRUE(result.Exists("SQUISH.TMP"));
  EXPECT_TRUE(BaseExists(result, "bases/gone"));  // its area is still configured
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
