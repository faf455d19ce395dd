// The real binary on the file systems a message base is kept on, each
// mounted for the test: exFAT and FAT (USB sticks and SD cards, through
// FUSE on a loop device), a bindfs view of a directory beside the
// directory itself, tmpfs and ext4. On each a removal, an empty answer and
// a second run end as on any other. Mounting needs root, loop devices,
// /dev/fuse and the file systems' tools: a file system that cannot be
// mounted here is skipped with the reason.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "program_checks.h"
#include "terminal_session.h"

namespace {

const char* const kBinary = TAGDROP_BINARY;
const char* const kPrompt = "Enter area name [enter - exit] :";

struct FileSystem {
  const char* name;
  // Run by sh with IMG (a file for an image), MNT (the mount point) and
  // SRC (a directory a view may show); DEV gets the loop device, if any.
  const char* mount;
};

const FileSystem kFileSystems[] = {
    {"exFAT through exfat-fuse",
     "truncate -s 16M \"$IMG\" && mkfs.exfat \"$IMG\" >/dev/null && "
     "losetup -f --show \"$IMG\" > \"$IMG.dev\" && mount.exfat-fuse \"$(cat \"$IMG.dev\")\" "
     "\"$MNT\""},
    {"FAT through fusefat",
     "truncate -s 16M \"$IMG\" && mkfs.vfat \"$IMG\" >/dev/null && "
     "losetup -f --show \"$IMG\" > \"$IMG.dev\" && fusefat -o rw+ \"$(cat \"$IMG.dev\")\" "
     "\"$MNT\" >/dev/null"},
    {"a bindfs view", "bindfs \"$SRC\" \"$MNT\""},
    {"tmpfs", "mount -t tmpfs -o size=16m tmpfs \"$MNT\""},
    {"ext4 on a loop device",
     "truncate -s 32M \"$IMG\" && mkfs.ext4 -q \"$IMG\" && mount -o loop \"$IMG\" \"$MNT\""},
};

// One file system mounted at Path(); unmounted, and its loop device let
// go, at the end.
class Mounted {
 public:
  explicit Mounted(const FileSystem& fs) {
    std::string script = std::string("IMG=\"$1/image\" MNT=\"$2\" SRC=\"$3\"; ") + fs.mount;
    std::string command = "sh -c '" + Quoted(script) + "' sh '" + images_.Path() + "' '" +
                          point_.Path() + "' '" + source_.Path() + "' >" + images_.Path() +
                          "/log 2>&1";
    mounted_ = system(command.c_str()) == 0;
    if (!mounted_) images_.Read("log", &why_);
  }
  ~Mounted() {
    if (mounted_) {
      std::string command = "umount '" + point_.Path() + "' || umount -l '" + point_.Path() + "'";
      if (system(command.c_str()) != 0) ADD_FAILURE() << "could not unmount " << point_.Path();
    }
    std::string device;
    if (images_.Read("image.dev", &device) && !device.empty()) {
      device.pop_back();  // its line end
      std::string command = "losetup -d '" + device + "'";
      if (system(command.c_str()) != 0) ADD_FAILURE() << "could not let go of " << device;
    }
  }
  bool Ok() const { return mounted_; }
  const std::string& Why() const { return why_; }
  const ScratchDirectory& Directory() const { return point_; }
  const ScratchDirectory& Source() const { return source_; }

 private:
  static std::string Quoted(const std::string& text) {
    std::string out;
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out;
  }
  ScratchDirectory images_, point_, source_;
  bool mounted_ = false;
  std::string why_;
};

void MakeConfiguration(const ScratchDirectory& dir) {
  ASSERT_TRUE(dir.Write("SQUISH.CFG", kGone + kKeep));
  WriteBase(dir, "bases/gone");
  WriteBase(dir, "bases/keep");
}

void ExpectRemoval(const ScratchDirectory& dir) {
  MakeConfiguration(dir);
  ExpectGoneRemoved(dir, RunWithPipes(kBinary, dir.Path(), "gone\n\n"));
}

void ExpectEmptyAnswer(const ScratchDirectory& dir) {
  MakeConfiguration(dir);
  PipedRun run = RunWithPipes(kBinary, dir.Path(), "\n");
  EXPECT_EQ(run.error, "");
  EXPECT_EQ(run.status.code, 0) << run.output;
  EXPECT_EQ(Contents(dir, "SQUISH.CFG"), kGone + kKeep);
  EXPECT_FALSE(dir.Exists("SQUISH.TMP"));
  EXPECT_TRUE(BaseExists(dir, "bases/gone"));
}

// The first run waits at its prompt while the second starts in the same
// directory: the lock stops the second before its prompt.
void ExpectSecondRunStopped(const ScratchDirectory& dir) {
  MakeConfiguration(dir);
  SessionOptions piped;
  piped.inputFromPipe = true;
  TerminalSession first(kBinary, dir.Path(), piped);
  ASSERT_TRUE(first.Start());
  ASSERT_TRUE(first.WaitForText(kPrompt)) << first.Screen();
  PipedRun second = RunWithPipes(kBinary, dir.Path(), "keep\n\n");
  EXPECT_EQ(second.error, "Runtime error 11 at 00000101 TID=1.\r\n");
  first.Send("gone\n\n");
  ASSERT_TRUE(first.WaitForExit()) << first.Screen();
  EXPECT_EQ(first.Status().code, 0) << first.StandardError();
  EXPECT_EQ(Contents(dir, "SQUISH.CFG"), kKeep);
  EXPECT_FALSE(dir.Exists("SQUISH.TMP"));
}

// The same directory through two mounts: the lock of one cannot see the
// other. The later run took SQUISH.TMP's name; the earlier one, answered
// first, finds another run's SQUISH.TMP and stops with nothing touched,
// and the later one is carried out.
void ExpectRunsThroughTwoMountsKeepApart(const ScratchDirectory& view,
                                         const ScratchDirectory& source) {
  MakeConfiguration(view);
  SessionOptions piped;
  piped.inputFromPipe = true;
  TerminalSession first(kBinary, view.Path(), piped), second(kBinary, source.Path(), piped);
  ASSERT_TRUE(first.Start());
  ASSERT_TRUE(first.WaitForText(kPrompt)) << first.Screen();
  ASSERT_TRUE(second.Start());
  ASSERT_TRUE(second.WaitForText(kPrompt)) << second.Screen() << second.StandardError();
  first.Send("gone\n\n");
  ASSERT_TRUE(first.WaitForExit()) << first.Screen();
  EXPECT_EQ(first.StandardError(), "Runtime error 116 at 00000103 TID=1.\r\n");
  EXPECT_EQ(Contents(source, "SQUISH.CFG"), kGone + kKeep);
  EXPECT_TRUE(BaseExists(source, "bases/gone"));
  second.Send("keep\n\n");
  ASSERT_TRUE(second.WaitForExit()) << second.Screen();
  EXPECT_EQ(second.Status().code, 0) << second.StandardError();
  EXPECT_EQ(Contents(source, "SQUISH.CFG"), kGone);
  EXPECT_FALSE(source.Exists("SQUISH.TMP"));
  EXPECT_FALSE(BaseExists(source, "bases/keep"));
}

// Each check on a file system of its own, freshly made: fusefat has been
// seen to hang on a name deleted, made again and deleted again.
TEST(FileSystems, RemovalEmptyAnswerAndSecondRunHoldOnEach) {
  if (RunsWindowsBuild()) GTEST_SKIP() << "POSIX only: Linux mounts";
  if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  int tried = 0;
  for (const FileSystem& fs : kFileSystems) {
    SCOPED_TRACE(fs.name);
    bool bindfs = std::string(fs.name) == "a bindfs view";
    for (int check = 0; check < (bindfs ? 4 : 3); ++check) {
      Mounted mounted(fs);
      if (!mounted.Ok()) {
        std::printf("skipped %s: it cannot be mounted here: %s\n", fs.name, mounted.Why().c_str());
        break;
      }
      ++tried;
      const ScratchDirectory& dir = mounted.Directory();
      if (check == 0) ExpectRemoval(dir);
      if (check == 1) ExpectEmptyAnswer(dir);
      if (check == 2) ExpectSecondRunStopped(dir);
      if (check == 3) ExpectRunsThroughTwoMountsKeepApart(dir, mounted.Source());
    }
  }
  if (tried == 0) GTEST_SKIP() << "no file system could be mounted here";
}

// A run beside a program that saves SQUISH.CFG every moment, by rename
// and in place, each save the same size as the one before and laid out
// otherwise (its comment line first or last), so that a pass reading one
// save's first block and another's second would read lines that no save
// had. The saver keeps the areas it finds; each run answers one of them.
// What must hold: every configuration the saver or a run finds is whole,
// a run deletes only the bases its report lines name, each under its own
// tag, and a run that stops deletes nothing. TAGDROP_TORTURE_SECONDS sets
// the time on each file system (4 s unless set).
class SavingProgram {
 public:
  static constexpr int kAreas = 30;

  explicit SavingProgram(const ScratchDirectory& dir) : dir_(dir) {
    Reset();
    saver_ = std::thread([this] { Save(); });
  }
  ~SavingProgram() {
    stop_ = true;
    saver_.join();
  }
  static std::string Area(int n) {
    char name[8];
    std::snprintf(name, sizeof name, "a%02d", n % 100);
    return name;
  }
  static std::string Line(int n) {
    std::string tag = Area(n);
    tag[0] = 'A';
    return "EchoArea " + tag + " areas/" + Area(n) + " -$\r\n";
  }
  // Every area configured again, with its base.
  void Reset() {
    std::lock_guard<std::mutex> held(pause_);
    std::string config;
    for (int n = 0; n < kAreas; ++n) {
      config += Line(n);
      WriteBase(dir_, "areas/" + Area(n));
    }
    ASSERT_TRUE(dir_.Write("SQUISH.CFG", config + kComment));
  }
  // The areas a whole configuration names; false for one that is torn.
  static bool AreasOf(const std::string& config, std::vector<int>* areas) {
    areas->clear();
    std::string rest = config;
    bool comment = false;
    while (!rest.empty()) {
      std::size_t end = rest.find("\r\n");
      if (end == std::string::npos) return false;
      std::string line = rest.substr(0, end + 2);
      rest.erase(0, end + 2);
      if (line == kComment && !comment) {
        comment = true;
        continue;
      }
      int n = -1;
      if (line.size() != Line(0).size() || std::sscanf(line.c_str(), "EchoArea A%d", &n) != 1 ||
          n < 0 || n >= kAreas || line != Line(n))
        return false;
      areas->push_back(n);
    }
    return comment;
  }
  long Torn() const { return torn_; }
  long Saves() const { return saves_; }

 private:
  static constexpr const char* kComment = "; saved by another program\r\n";

  void Save() {
    for (long n = 0; !stop_; ++n) {
      std::lock_guard<std::mutex> held(pause_);
      std::string now;
      std::vector<int> areas;
      if (!dir_.Read("SQUISH.CFG", &now)) continue;
      if (!AreasOf(now, &areas)) {
        if (torn_++ == 0) std::printf("a torn configuration: [%s]\n", now.c_str());
        continue;
      }
      std::string bytes = n % 4 < 2 ? kComment : "";
      for (int area : areas) bytes += Line(area);
      if (n % 4 >= 2) bytes += kComment;
      if (n % 2 == 0) {
        dir_.Write("SQUISH.SAV", bytes);
        std::rename(dir_.PathOf("SQUISH.SAV").c_str(), dir_.PathOf("SQUISH.CFG").c_str());
      } else {
        // in place, the same size: only the bytes tell this save
        int fd = open(dir_.PathOf("SQUISH.CFG").c_str(), O_WRONLY);
        if (fd >= 0) {
          [[maybe_unused]] ssize_t written = pwrite(fd, bytes.data(), bytes.size(), 0);
          close(fd);
        }
      }
      ++saves_;
      // every 1 to 5 ms, as a busy tosser might
      std::this_thread::sleep_for(std::chrono::microseconds(1000 + n % 5 * 1000));
    }
  }

  const ScratchDirectory& dir_;
  std::mutex pause_;
  std::atomic<bool> stop_{false};
  std::atomic<long> torn_{0}, saves_{0};
  std::thread saver_;
};

struct TortureCount {
  long runs = 0, stopped = 0, removed = 0, refused = 0;
};

void ExpectOnlyReportedBasesDeleted(const ScratchDirectory& dir, SavingProgram& saver, int area,
                                    TortureCount* count) {
  bool before[SavingProgram::kAreas];
  for (int n = 0; n < SavingProgram::kAreas; ++n)
    before[n] = BaseExists(dir, "areas/" + SavingProgram::Area(n));
  PipedRun run = RunWithPipes(kBinary, dir.Path(), SavingProgram::Area(area) + "\n\n");
  ++count->runs;
  const std::string report = "Delete area : " + SavingProgram::Line(area).substr(9, 3) +
                             " [areas/" + SavingProgram::Area(area) + "]";
  const bool reported = run.output.find(report) != std::string::npos;
  EXPECT_EQ(run.output.find("Delete area :"),
            reported ? run.output.find(report) : std::string::npos)
      << run.output;
  if (run.output.find("Error Program can't open SQUISH.CFG") != std::string::npos) {
    // exfat-fuse renames over a file in two steps: the saver's save left
    // no SQUISH.CFG at the moment the run, or its next pass, looked.
    ++count->refused;
    EXPECT_EQ(run.status.code, ENOENT);
  } else if (run.status.code != 0) {
    ++count->stopped;
    EXPECT_EQ(run.error, "Runtime error 116 at 00000703 TID=1.\r\n")
        << "status " << run.status.code << ", signal " << run.status.signal << ": " << run.output;
    EXPECT_FALSE(reported);
  }
  count->removed += reported;
  for (int n = 0; n < SavingProgram::kAreas; ++n) {
    bool deleted = before[n] && !BaseExists(dir, "areas/" + SavingProgram::Area(n));
    EXPECT_EQ(deleted, n == area && reported && before[n]) << SavingProgram::Area(n) << run.output;
  }
  // Where rename over a file is not one step (exfat-fuse), the saver's
  // own save leaves no name for a moment.
  std::string now;
  std::vector<int> areas;
  bool read = false;
  for (int tries = 0; tries < 100 && !read; ++tries) {
    read = dir.Read("SQUISH.CFG", &now);
    if (!read) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(read);
  EXPECT_TRUE(SavingProgram::AreasOf(now, &areas)) << now;
  if (areas.size() < 5) saver.Reset();
}

void Torture(const ScratchDirectory& dir, int seconds) {
  TortureCount count;
  {
    SavingProgram saver(dir);
    // The time given, and at least kLeastRuns runs however slow a build
    // (the sanitizers', on a FUSE file system, may take a second a run).
    constexpr long kLeastRuns = 20;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (int i = 0; (std::chrono::steady_clock::now() < end || count.runs < kLeastRuns) &&
                    !::testing::Test::HasFailure();
         ++i)
      ExpectOnlyReportedBasesDeleted(dir, saver, (i * 7) % SavingProgram::kAreas, &count);
    EXPECT_EQ(saver.Torn(), 0) << "of " << saver.Saves() << " saves";
    std::printf(
        "%ld runs beside %ld saves: %ld removed an area, %ld stopped with 116, %ld found no "
        "SQUISH.CFG\n",
        count.runs, saver.Saves(), count.removed, count.stopped, count.refused);
  }
  EXPECT_GE(count.runs, 20);
}

int TortureSeconds() {
  const char* set = std::getenv("TAGDROP_TORTURE_SECONDS");
  return set != nullptr ? std::atoi(set) : 4;
}

TEST(FileSystems, RunsBesideASavingProgramDeleteOnlyWhatTheyRemoved) {
  if (RunsWindowsBuild()) GTEST_SKIP() << "POSIX only: saves by rename over a file";
  {
    SCOPED_TRACE("the scratch directory's file system");
    ScratchDirectory dir;
    Torture(dir, TortureSeconds());
  }
  if (HasFailure()) return;
  if (geteuid() != 0) GTEST_SKIP() << "mounting needs root: tried on the scratch directory only";
  for (const FileSystem& fs : kFileSystems) {
    // exFAT keeps times in whole seconds (or 10 ms) and FUSE gives no
    // leases: only the bytes tell a save there.
    std::string name = fs.name;
    if (name != "exFAT through exfat-fuse" && name != "ext4 on a loop device") continue;
    SCOPED_TRACE(fs.name);
    Mounted mounted(fs);
    if (!mounted.Ok()) {
      std::printf("skipped %s: it cannot be mounted here: %s\n", fs.name, mounted.Why().c_str());
      continue;
    }
    Torture(mounted.Directory(), TortureSeconds());
    if (HasFailure()) return;  // the first file system's failure tells it
  }
}

}  // namespace
