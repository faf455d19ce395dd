// The real binary on the file systems a message base is kept on, each
// mounted for the test: exFAT and FAT (USB sticks and SD cards, through
// FUSE on a loop device), a bindfs view of a directory beside the
// directory itself, tmpfs and ext4. On each a removal, an empty answer and
// a second run end as on any other. Mounting needs root, loop devices,
// /dev/fuse and the file systems' tools: a file system that cannot be
// mounted here is skipped with the reason.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <string>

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

}  // namespace
