// Another program at work in the directory while a pass runs: an editor
// that saves SQUISH.CFG, or a run that the directory lock cannot see
// (through another mount of the directory) making its own SQUISH.TMP.
// What the operator answered applies to the configuration as it stands
// when the answer is given; a change after that stops the pass before
// SQUISH.CFG is deleted, and the other program's file stays.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/fanotify.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>

#include "program_checks.h"
#include "terminal_session.h"

namespace {

const char* const kBinary = TAGDROP_BINARY;
const std::string kAdded = "EchoArea ADDED bases/added -$\r\n";
const std::string kStopped = "Runtime error 116 at ";  // ESTALE, then the place

// A run over GONE and KEEP, with GONE's base, held at its prompt: its
// answers come on a pipe the test writes when it is ready.
bool StartAtThePrompt(const ScratchDirectory& dir, TerminalSession& run) {
  if (!dir.Write("SQUISH.CFG", kGone + kKeep)) return false;
  WriteBase(dir, "bases/gone");
  return run.Start() && run.WaitForText("Enter area name [enter - exit] :");
}

SessionOptions Piped() {
  SessionOptions options;
  options.inputFromPipe = true;
  return options;
}

// The descriptors a running program holds, or -1 where they cannot be
// counted (a Windows build under wine).
int OpenDescriptors(const TerminalSession& run) {
  if (RunsWindowsBuild()) return -1;
  std::error_code error;
  auto entries =
      std::filesystem::directory_iterator("/proc/" + std::to_string(run.Program()) + "/fd", error);
  if (error) return -1;
  int count = 0;
  for ([[maybe_unused]] const auto& entry : entries) ++count;
  return count;
}

int Occurrences(const std::string& text, const std::string& part) {
  int count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

// An editor's save: a new file written beside, then renamed over the name.
void SaveByRename(const ScratchDirectory& dir, const std::string& name, const std::string& bytes) {
  ASSERT_TRUE(dir.Write(name + ".new", bytes));
  ASSERT_EQ(rename(dir.PathOf(name + ".new").c_str(), dir.PathOf(name).c_str()), 0);
}

// A save into the same file: its size and times change, its number not.
void SaveInPlace(const ScratchDirectory& dir, const std::string& name, const std::string& bytes) {
  ASSERT_TRUE(dir.Write(name, bytes));
}

struct SaveCase {
  const char* name;
  void (*save)(const ScratchDirectory&, const std::string&, const std::string&);
  std::string saved;     // what the other program writes
  std::string expected;  // SQUISH.CFG after the answer "gone"
  bool goneDeleted;      // the saved file still names GONE
};

// The operator answers after another program saved: the answer applies to
// the saved lines, read afresh, and the save is kept.
TEST(AnotherProgram, ASaveWhileThePromptWaitsIsWhatTheAnswerActsOn) {
  const SaveCase cases[] = {
      {"saved by rename, an area added", SaveByRename, kGone + kAdded + kKeep, kAdded + kKeep,
       true},
      {"saved in place, an area added", SaveInPlace, kGone + kAdded + kKeep, kAdded + kKeep, true},
      // The same length: only its times and contents tell the save.
      {"saved in place at the same size", SaveInPlace, kGone + "EchoArea KEEQ bases/keep -$\r\n",
       "EchoArea KEEQ bases/keep -$\r\n", true},
      {"saved without the area answered", SaveByRename, kAdded + kKeep, kAdded + kKeep, false},
  };
  for (const SaveCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory dir;
    TerminalSession run(kBinary, dir.Path(), Piped());
    ASSERT_TRUE(StartAtThePrompt(dir, run)) << run.Screen();
    const int held = OpenDescriptors(run);
    c.save(dir, "SQUISH.CFG", c.saved);
    run.Send("gone\n");
    ASSERT_TRUE(run.WaitUntil([&] { return Occurrences(run.Screen(), "Enter area name") == 2; }))
        << run.Screen();
    // The files of the pass begun again replace the first ones' descriptors.
    EXPECT_EQ(OpenDescriptors(run), held);
    run.Send("\n");
    ASSERT_TRUE(run.WaitForExit()) << run.Screen();
    EXPECT_EQ(run.Status().code, 0) << run.StandardError();
    EXPECT_EQ(Contents(dir, "SQUISH.CFG"), c.expected);
    EXPECT_FALSE(dir.Exists("SQUISH.TMP"));
    EXPECT_EQ(BaseExists(dir, "bases/gone"), !c.goneDeleted);
    // Two prompts, "gone" and the empty answer: the pass began again
    // without asking again.
    std::string screen = run.Screen();
    EXPECT_EQ(Occurrences(screen, "Enter area name"), 2) << screen;
    EXPECT_EQ(screen.find("Delete area : GONE") != std::string::npos, c.goneDeleted) << screen;
  }
}

// This run's SQUISH.TMP deleted by another program while the prompt waits
// (a clean-up of stray files): the pass makes it again and goes on.
TEST(AnotherProgram, ItsTempFileDeletedWhileThePromptWaitsIsMadeAgain) {
  ScratchDirectory dir;
  TerminalSession run(kBinary, dir.Path(), Piped());
  ASSERT_TRUE(StartAtThePrompt(dir, run)) << run.Screen();
  ASSERT_EQ(unlink(dir.PathOf("SQUISH.TMP").c_str()), 0);
  run.Send("gone\n\n");
  ASSERT_TRUE(run.WaitForExit()) << run.Screen();
  EXPECT_EQ(run.Status().code, 0) << run.StandardError();
  EXPECT_EQ(Contents(dir, "SQUISH.CFG"), kKeep);
  EXPECT_FALSE(dir.Exists("SQUISH.TMP"));
  EXPECT_FALSE(BaseExists(dir, "bases/gone"));
}

// SQUISH.CFG a link that another program points at another file while
// the prompt waits: the answer applies to that file, and the SQUISH.TMP
// made beside the first is gone.
TEST(AnotherProgram, ALinkPointedElsewhereWhileThePromptWaitsIsFollowed) {
  if (RunsWindowsBuild()) GTEST_SKIP() << "POSIX only: symbolic links";
  ScratchDirectory dir;
  ASSERT_TRUE(dir.Write("first/SQUISH.CFG", kGone + kKeep));
  ASSERT_TRUE(dir.Write("second/SQUISH.CFG", kGone + kAdded + kKeep));
  ASSERT_EQ(symlink("first/SQUISH.CFG", dir.PathOf("SQUISH.CFG").c_str()), 0);
  TerminalSession run(kBinary, dir.Path(), Piped());
  ASSERT_TRUE(run.Start());
  ASSERT_TRUE(run.WaitForText("Enter area name [enter - exit] :")) << run.Screen();
  ASSERT_TRUE(dir.Exists("first/SQUISH.TMP"));
  ASSERT_EQ(symlink("second/SQUISH.CFG", dir.PathOf("link.new").c_str()), 0);
  ASSERT_EQ(rename(dir.PathOf("link.new").c_str(), dir.PathOf("SQUISH.CFG").c_str()), 0);
  run.Send("gone\n\n");
  ASSERT_TRUE(run.WaitForExit()) << run.Screen();
  EXPECT_EQ(run.Status().code, 0) << run.StandardError();
  EXPECT_EQ(Contents(dir, "first/SQUISH.CFG"), kGone + kKeep);
  EXPECT_EQ(Contents(dir, "second/SQUISH.CFG"), kAdded + kKeep);
  EXPECT_FALSE(dir.Exists("first/SQUISH.TMP"));
  EXPECT_FALSE(dir.Exists("second/SQUISH.TMP"));
  char target[64] = {};
  EXPECT_GT(readlink(dir.PathOf("SQUISH.CFG").c_str(), target, sizeof target - 1), 0);
  EXPECT_STREQ(target, "second/SQUISH.CFG");
}

// The pass is held at the sync of its SQUISH.TMP, once every line is
// passed (or at the call HeldAt names), while another program changes
// Name; it then goes on. Faults, when given, are injected besides.
struct HeldRun {
  PipedRun run;
  bool held = false;
};

// The program with the fault library preloaded to make Faults, told of
// a hold through files in Control.
PipedOptions WithFaults(const ScratchDirectory& control, const std::string& faults) {
  PipedOptions options;
  options.environment = {std::string("LD_PRELOAD=") + FAULT_LIBRARY, "TAGDROP_FAULT=" + faults,
                         "TAGDROP_HOLD=" + control.PathOf("hold"),
                         "ASAN_OPTIONS=verify_asan_link_order=0"};
  return options;
}

bool WaitUntilHeld(const ScratchDirectory& control) {
  for (int waited = 0; waited < 1000 && !control.Exists("hold.held"); ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return control.Exists("hold.held");
}

// Why a pass cannot be held here, or "": the library that holds it is
// preloaded into the Linux build alone.
std::string WhyNoHeldPass() {
  if (RunsWindowsBuild()) return "POSIX only: the pass is held by a preloaded library";
  if (!FaultLibraryReachesTheProgram())
    return "the pass is held by a library that cannot be preloaded into another build";
  return "";
}

HeldRun RunChangingDuringThePass(const ScratchDirectory& dir, const ScratchDirectory& control,
                                 void (*change)(const ScratchDirectory&),
                                 const std::string& heldAt = "fsync:1",
                                 const std::string& faults = "") {
  HeldRun result;
  PipedOptions options =
      WithFaults(control, faults + (faults.empty() ? "" : ",") + heldAt + ":hold");
  std::thread program([&] { result.run = RunWithPipes(kBinary, dir.Path(), "gone\n\n", options); });
  result.held = WaitUntilHeld(control);
  // A save in place that opens SQUISH.CFG while the pass holds it against
  // writers waits in its open until the pass lets it in: it is made beside
  // the pass, which goes on once the save is done or seen waiting.
  std::atomic<bool> saved{false};
  std::thread other([&] {
    if (result.held) change(dir);
    saved = true;
  });
  for (int waited = 0; waited < 100 && !saved; ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  control.Write("hold.go", "");
  program.join();
  other.join();
  return result;
}

// Held at the sync of SQUISH.TMP, and just before the exchange of the
// names: a save there, by rename or in place, even at the same size with
// its modification time put back, is found by the bytes SQUISH.CFG holds
// (a save in place waiting on the lease, by the old file after the
// exchange, and the names are given back). Nothing has been deleted yet,
// so the pass begins again on the saved file and carries the answer out
// there: the save stands, less the tag's line, and only then does the base
// go.
TEST(AnotherProgram, ASaveDuringThePassBeginsItAgainOnTheSavedFile) {
  if (std::string why = WhyNoHeldPass(); !why.empty()) GTEST_SKIP() << why;
  static const std::string kSameSize = kGone + "EchoArea KEEQ bases/keep -$\r\n";
  struct Case {
    const char* name;
    void (*change)(const ScratchDirectory&);
    std::string saved;
  };
  const Case cases[] = {
      {"saved by rename",
       [](const ScratchDirectory& d) { SaveByRename(d, "SQUISH.CFG", kGone + kAdded + kKeep); },
       kGone + kAdded + kKeep},
      {"saved in place at the same size",
       [](const ScratchDirectory& d) { SaveInPlace(d, "SQUISH.CFG", kSameSize); }, kSameSize},
      // as a copy that keeps times does (rsync --inplace --times)
      {"saved in place at the same size, its modification time put back",
       [](const ScratchDirectory& d) {
         struct stat before {};
         ASSERT_EQ(stat(d.PathOf("SQUISH.CFG").c_str(), &before), 0);
         SaveInPlace(d, "SQUISH.CFG", kSameSize);
         const timespec times[2] = {before.st_atim, before.st_mtim};
         ASSERT_EQ(utimensat(AT_FDCWD, d.PathOf("SQUISH.CFG").c_str(), times, 0), 0);
       },
       kSameSize},
  };
  struct Hold {
    const char* at;
    const char* faults;
  };
  const Hold holds[] = {{"fsync:1", ""},
                        {"renameat2:1", ""},
                        // both leases refused, as a file system without them does
                        {"renameat2:1", "fcntl:1:22,fcntl:2:22"}};
  for (const Hold& hold : holds)
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", held at " + hold.at + " " + hold.faults);
      ScratchDirectory dir, control;
      ASSERT_TRUE(dir.Write("SQUISH.CFG", kGone + kKeep));
      // saved long ago, as a configuration is: a save now has other times
      const timespec anHourAgo[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
      ASSERT_EQ(utimensat(AT_FDCWD, dir.PathOf("SQUISH.CFG").c_str(), anHourAgo, 0), 0);
      WriteBase(dir, "bases/gone");
      WriteBase(dir, "bases/added");
      HeldRun held = RunChangingDuringThePass(dir, control, c.change, hold.at, hold.faults);
      ASSERT_TRUE(held.held);
      EXPECT_EQ(held.run.error, "");
      EXPECT_EQ(held.run.status.code, 0) << held.run.output;
      std::string expected = c.saved;
      expected.erase(0, kGone.size());
      EXPECT_EQ(Contents(dir, "SQUISH.CFG"), expected);  // the save stands, less the tag's line
      EXPECT_FALSE(dir.Exists("SQUISH.TMP"));
      EXPECT_FALSE(BaseExists(dir, "bases/gone"));
      EXPECT_TRUE(BaseExists(dir, "bases/added"));
      // One report line, as a run beside no other program shows.
      std::size_t report = held.run.output.find("Delete area : GONE [bases/gone]");
      EXPECT_NE(report, std::string::npos) << held.run.output;
      EXPECT_EQ(held.run.output.find("Delete area :", report + 1), std::string::npos);
    }
}

// A save at every replace of a run: after three in a row it stops with
// 116, and nothing is removed or deleted.
TEST(AnotherProgram, SavesAtEveryReplaceStopTheRunWithNothingDeleted) {
  if (std::string why = WhyNoHeldPass(); !why.empty()) GTEST_SKIP() << why;
  ScratchDirectory dir, control;
  ASSERT_TRUE(dir.Write("SQUISH.CFG", kGone + kKeep));
  WriteBase(dir, "bases/gone");
  HeldRun held = RunChangingDuringThePass(
      dir, control,
      [](const ScratchDirectory& d) {
        // Saves without a pause for a second and a half, the run let go
        // half a second in: every pass of it meets at least one.
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
        while (std::chrono::steady_clock::now() < end)
          SaveByRename(d, "SQUISH.CFG", kGone + kAdded + kKeep);
      },
      "fsync:1");
  ASSERT_TRUE(held.held);
  EXPECT_EQ(held.run.error, kStopped + "00000703 TID=1.\r\n");
  EXPECT_EQ(held.run.status.code, 116);
  EXPECT_EQ(Contents(dir, "SQUISH.CFG"), kGone + kAdded + kKeep);
  EXPECT_FALSE(dir.Exists("SQUISH.TMP"));  // made from a file that is SQUISH.CFG no more
  EXPECT_TRUE(BaseExists(dir, "bases/gone"));
  EXPECT_EQ(held.run.output.find("Delete area :"), std::string::npos) << held.run.output;
}

// Two saves around the exchange where no lease holds writers: one in place
// into the old file, which had the name just before, and one by rename,
// after the exchange, over this pass's file. The later one keeps the name;
// the names are not exchanged back over it, and the pass begins again on
// it.
TEST(AnotherProgram, TheLaterOfTwoSavesAroundTheExchangeKeepsTheName) {
  if (std::string why = WhyNoHeldPass(); !why.empty()) GTEST_SKIP() << why;
  ScratchDirectory dir, control;
  ASSERT_TRUE(dir.Write("SQUISH.CFG", kGone + kKeep));
  WriteBase(dir, "bases/gone");
  // Held at the first look after the exchange (the eighth statx), with
  // both leases refused.
  HeldRun held = RunChangingDuringThePass(
      dir, control,
      [](const ScratchDirectory& d) {
        SaveInPlace(d, "SQUISH.TMP", kGone + kAdded + kKeep);
        SaveByRename(d, "SQUISH.CFG", kAdded + kKeep);
      },
      "statx:8", "fcntl:1:22,fcntl:2:22");
  ASSERT_TRUE(held.held);
  // The pass begins again on the later save, which names no GONE.
  EXPECT_EQ(held.run.error, "");
  EXPECT_EQ(held.run.status.code, 0);
  EXPECT_EQ(Contents(dir, "SQUISH.CFG"), kAdded + kKeep);
  EXPECT_FALSE(dir.Exists("SQUISH.TMP"));
  EXPECT_EQ(held.run.output.find("Delete area :"), std::string::npos) << held.run.output;
}

// Lets an open that a permission event holds go on.
void Allow(int watch, int fd) {
  fanotify_response answer{fd, FAN_ALLOW};
  if (write(watch, &answer, sizeof answer) != sizeof answer) ADD_FAILURE() << strerror(errno);
  close(fd);
}

// A save in place caught inside its open at the moment of the exchange:
// it has looked SQUISH.CFG up and taken the file for writing, and has not
// yet met the lease (a fanotify permission event holds it there; root
// only). The lease asked for again sees it: the names are given back, and
// once the save is let go, at the run's next open of SQUISH.CFG, the pass
// begins again on the saved file.
TEST(AnotherProgram, ASaveInPlaceInsideItsOpenAtTheExchangeKeepsTheName) {
  if (std::string why = WhyNoHeldPass(); !why.empty()) GTEST_SKIP() << why;
  int watch = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY);
  if (watch < 0) GTEST_SKIP() << "no fanotify permission events: " << strerror(errno);
  ScratchDirectory dir, control;
  ASSERT_TRUE(dir.Write("SQUISH.CFG", kGone + kKeep));
  WriteBase(dir, "bases/gone");
  PipedOptions options = WithFaults(control, "renameat2:1:hold");
  PipedRun run;
  std::atomic<bool> ended{false};
  std::thread program([&] {
    run = RunWithPipes(kBinary, dir.Path(), "gone\n\n", options);
    ended = true;
  });
  const bool held = WaitUntilHeld(control);
  const bool marked = held && fanotify_mark(watch, FAN_MARK_ADD, FAN_OPEN_PERM, AT_FDCWD,
                                            dir.PathOf("SQUISH.CFG").c_str()) == 0;
  std::thread saver;
  fanotify_event_metadata open{};
  open.fd = -1;
  if (marked) saver = std::thread([&] { SaveInPlace(dir, "SQUISH.CFG", kGone + kAdded + kKeep); });
  const bool caught = marked && read(watch, &open, sizeof open) == sizeof open;
  control.Write("hold.go", "");
  // The run's own opens of the old file after the exchange back: the first
  // lets the save go on too.
  while (caught && !ended) {
    pollfd ready{watch, POLLIN, 0};
    fanotify_event_metadata next{};
    if (poll(&ready, 1, 10) != 1 || read(watch, &next, sizeof next) != sizeof next) continue;
    if (open.fd >= 0) Allow(watch, std::exchange(open.fd, -1));
    Allow(watch, next.fd);
  }
  program.join();
  close(watch);  // lets any open still held go on
  if (open.fd >= 0) close(open.fd);
  if (saver.joinable()) saver.join();
  ASSERT_TRUE(held);
  ASSERT_TRUE(marked) << strerror(errno);
  ASSERT_TRUE(caught);
  EXPECT_EQ(run.error, "");
  EXPECT_EQ(run.status.code, 0);
  EXPECT_EQ(Contents(dir, "SQUISH.CFG"), kAdded + kKeep);  // the save, less the tag's line
  EXPECT_FALSE(dir.Exists("SQUISH.TMP"));
  EXPECT_FALSE(BaseExists(dir, "bases/gone"));
}

// Another run's SQUISH.TMP in place of this one's: that run is left to
// finish, and this one stops; after the answer, before it deletes anything.
TEST(AnotherProgram, AnotherRunsTempFileStopsThisRunAndIsLeftAlone) {
  const std::string others = "another run's\r\n";
  {
    SCOPED_TRACE("while the prompt waits");
    ScratchDirectory dir;
    TerminalSession run(kBinary, dir.Path(), Piped());
    ASSERT_TRUE(StartAtThePrompt(dir, run)) << run.Screen();
    SaveByRename(dir, "SQUISH.TMP", others);
    run.Send("gone\n\n");
    ASSERT_TRUE(run.WaitForExit()) << run.Screen();
    const int replaced = RunsWindowsBuild() ? 1006 : 116;  // ERROR_FILE_INVALID, ESTALE
    EXPECT_EQ(run.Status().code, replaced & 0xFF);         // what a Linux parent sees of wine's
    EXPECT_EQ(run.StandardError(),
              "Runtime error " + std::to_string(replaced) + " at 00000103 TID=1.\r\n");
    EXPECT_EQ(Contents(dir, "SQUISH.CFG"), kGone + kKeep);
    EXPECT_EQ(Contents(dir, "SQUISH.TMP"), others);
    EXPECT_TRUE(BaseExists(dir, "bases/gone"));
  }
  // The pass is held by a preloaded library, which reaches only this build.
  if (RunsWindowsBuild() || !FaultLibraryReachesTheProgram()) return;
  {
    SCOPED_TRACE("during the pass");
    ScratchDirectory dir, control;
    ASSERT_TRUE(dir.Write("SQUISH.CFG", kGone + kKeep));
    HeldRun held = RunChangingDuringThePass(dir, control, [](const ScratchDirectory& d) {
      SaveByRename(d, "SQUISH.TMP", "another run's\r\n");
    });
    ASSERT_TRUE(held.held);
    EXPECT_EQ(held.run.error, kStopped + "00000703 TID=1.\r\n");
    EXPECT_EQ(Contents(dir, "SQUISH.CFG"), kGone + kKeep);
    EXPECT_EQ(Contents(dir, "SQUISH.TMP"), others);
  }
}

// Where names can be neither exchanged nor renamed over a file, SQUISH.CFG
// is deleted before SQUISH.TMP takes its name: a file another program
// makes under that name in between is never replaced, and the run stops
// with EEXIST. Held at each step of that fallback in turn: the rename that
// never replaces, the hard link, and the look at the free name (the fourth
// lstat, as in the fault tests).
TEST(AnotherProgram, AFileMadeWhereSquishCfgWasDeletedIsNeverReplaced) {
  if (std::string why = WhyNoHeldPass(); !why.empty()) GTEST_SKIP() << why;
  const std::string refused = "renameat2:1:22,rename:1:17,";  // no exchange, no rename over
  for (const char* heldAt :
       {"renameat2:2", "renameat2:2:22,link:1", "renameat2:2:22,link:1:1,lstat:4"}) {
    SCOPED_TRACE(heldAt);
    ScratchDirectory dir, control;
    ASSERT_TRUE(dir.Write("SQUISH.CFG", kGone + kKeep));
    WriteBase(dir, "bases/gone");
    HeldRun held = RunChangingDuringThePass(
        dir, control, [](const ScratchDirectory& d) { ASSERT_TRUE(d.Write("SQUISH.CFG", kAdded)); },
        refused + heldAt);
    ASSERT_TRUE(held.held);
    EXPECT_EQ(held.run.error, "Runtime error 17 at 00000701 TID=1.\r\n");
    EXPECT_EQ(held.run.status.code, 17);
    EXPECT_EQ(Contents(dir, "SQUISH.CFG"), kAdded);  // the other program's file stays
    EXPECT_EQ(Contents(dir, "SQUISH.TMP"), kKeep);   // this pass's result
  }
}

// SQUISH.CFG's type is looked at before it is opened, so that a FIFO is
// never opened; a FIFO put in its place between that look and the open
// (the sixth open, SQUISH.CFG's for reading) is found by a look at what
// was opened, and refused as the first look would have refused it.
TEST(AnotherProgram, AFifoPutInPlaceOfSquishCfgAsItIsOpenedIsNeverRead) {
  if (std::string why = WhyNoHeldPass(); !why.empty()) GTEST_SKIP() << why;
  ScratchDirectory dir, control;
  ASSERT_TRUE(dir.Write("SQUISH.CFG", kGone + kKeep));
  WriteBase(dir, "bases/gone");
  HeldRun held = RunChangingDuringThePass(
      dir, control,
      [](const ScratchDirectory& d) {
        ASSERT_EQ(unlink(d.PathOf("SQUISH.CFG").c_str()), 0);
        ASSERT_EQ(mkfifo(d.PathOf("SQUISH.CFG").c_str(), 0644), 0);
      },
      "open:6");
  ASSERT_TRUE(held.held);
  EXPECT_EQ(held.run.status.code, EINVAL) << held.run.output << held.run.error;
  EXPECT_NE(held.run.output.find("Error Program can't open SQUISH.CFG"), std::string::npos)
      << held.run.output;
  EXPECT_FALSE(dir.Exists("SQUISH.TMP"));
  EXPECT_TRUE(BaseExists(dir, "bases/gone"));
}

// A FIFO renamed over SQUISH.CFG during the pass, and a device node: the
// opens at the replace (the lease's, the read again) look at what the name
// leads to as a path first, so neither is ever opened (inotify sees every
// open but a path's): the pass begins again, and finds SQUISH.CFG no
// regular file.
TEST(AnotherProgram, NoFifoOrDeviceInSquishCfgsPlaceIsOpenedAtTheReplace) {
  if (std::string why = WhyNoHeldPass(); !why.empty()) GTEST_SKIP() << why;
  struct Node {
    const char* name;
    mode_t mode;
  };
  for (const Node& node : {Node{"a FIFO", S_IFIFO | 0644}, Node{"a device", S_IFCHR | 0644}}) {
    SCOPED_TRACE(node.name);
    ScratchDirectory dir, control;
    ASSERT_TRUE(dir.Write("SQUISH.CFG", kGone + kKeep));
    WriteBase(dir, "bases/gone");
    // /dev/null's numbers: a device whose open would be seen, and harmless
    const dev_t null = makedev(1, 3);
    if (mknod(dir.PathOf("node").c_str(), node.mode, null) != 0) {
      std::printf("skipped, %s: mknod refused here: %s\n", node.name, strerror(errno));
      continue;
    }
    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, dir.PathOf("node").c_str(), IN_OPEN), 0);
    HeldRun held = RunChangingDuringThePass(dir, control, [](const ScratchDirectory& d) {
      ASSERT_EQ(rename(d.PathOf("node").c_str(), d.PathOf("SQUISH.CFG").c_str()), 0);
    });
    ASSERT_TRUE(held.held);
    EXPECT_EQ(held.run.status.code, EINVAL) << held.run.output << held.run.error;
    EXPECT_NE(held.run.output.find("Error Program can't open SQUISH.CFG"), std::string::npos);
    alignas(inotify_event) char events[sizeof(inotify_event) + NAME_MAX + 1];
    EXPECT_LT(read(watch, events, sizeof events), 0) << "opened";
    close(watch);
    EXPECT_TRUE(BaseExists(dir, "bases/gone"));
  }
}

// A stop from the terminal (SIGTSTP) while the run holds its leases, just
// before the exchange, waits until the leases are let go: no writer is
// kept waiting on a stopped run. The run stops after, and carries on when
// continued.
TEST(AnotherProgram, AStopWaitsWhileTheLeasesAreHeld) {
  if (std::string why = WhyNoHeldPass(); !why.empty()) GTEST_SKIP() << why;
  ScratchDirectory dir, control;
  ASSERT_TRUE(dir.Write("SQUISH.CFG", kGone + kKeep));
  SessionOptions job;
  job.asJob = true;
  job.environment = WithFaults(control, "renameat2:1:hold").environment;
  TerminalSession terminal(kBinary, dir.Path(), job);
  ASSERT_TRUE(terminal.Start());
  ASSERT_TRUE(terminal.WaitForText("Enter area name [enter - exit] :")) << terminal.Screen();
  terminal.Send("gone\r");
  ASSERT_TRUE(WaitUntilHeld(control));
  terminal.Signal(SIGTSTP);
  EXPECT_FALSE(terminal.WaitUntil([&] { return terminal.Stopped(); }, 200));
  control.Write("hold.go", "");
  EXPECT_TRUE(terminal.WaitUntil([&] { return terminal.Stopped(); })) << "never stopped";
  terminal.Signal(SIGCONT);
  ASSERT_TRUE(terminal.WaitForText("Delete area : GONE [bases/gone]")) << terminal.Screen();
  terminal.Send("\r");
  ASSERT_TRUE(terminal.WaitForExit()) << terminal.Screen();
  EXPECT_EQ(terminal.Status().code, 0) << terminal.StandardError();
  EXPECT_EQ(Contents(dir, "SQUISH.CFG"), kKeep);
}

}  // namespace
