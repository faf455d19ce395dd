// Another user who may write the directory, at work while root runs the
// program there: links planted in SQUISH.CFG's place, names swapped back
// and forth, the name taken in a moment it is free, the new file opened
// as it is made. No run may reach a file outside the directory, and
// SQUISH.CFG is never missing. Root is needed to act as two users; the
// other user is nobody (65534).
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "program_checks.h"
#include "terminal_session.h"

namespace {

const char* const kBinary = TAGDROP_BINARY;
const std::string kCannotOpen = "Error Program can't open SQUISH.CFG";
constexpr uid_t kNobody = 65534;
const std::string kSecret = "root's own\r\nEchoArea GONE secret/base -$\r\n";

// Why the machine cannot play the second user here, or "".
std::string WhyNoSecondUser() {
  if (RunsWindowsBuild()) return "POSIX only: users and links";
  if (geteuid() != 0) return "needs root to act as two users";
  return "";
}

// A file of root's that no one else may read, in a directory no one else
// may enter: what an attacker would have a root run read or rewrite.
struct RootsFile {
  ScratchDirectory place;  // 0700, root's
  std::string path = place.PathOf("secret.cfg");
  struct stat before {};
  RootsFile() {
    EXPECT_TRUE(place.Write("secret.cfg", kSecret, 0600));
    EXPECT_EQ(stat(path.c_str(), &before), 0);
  }
  // Its bytes, mode and times as they were, and nothing made beside it.
  void ExpectUntouched() const {
    EXPECT_EQ(Contents(place, "secret.cfg"), kSecret);
    struct stat now {};
    ASSERT_EQ(stat(path.c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, before.st_ino);
    EXPECT_EQ(now.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(now.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_FALSE(place.Exists("SQUISH.TMP"));
  }
};

// A process of nobody's that repeats Step until it is ended, with a count
// of the steps that found what the test looks for, shared with the test.
class OtherUser {
 public:
  explicit OtherUser(std::function<bool()> step) {
    found_ = static_cast<std::atomic<long>*>(mmap(nullptr, sizeof(std::atomic<long>) * 2,
                                                  PROT_READ | PROT_WRITE,
                                                  MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    new (found_) std::atomic<long>(0);
    new (found_ + 1) std::atomic<long>(0);
    child_ = fork();
    if (child_ != 0) return;
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(2);
    for (;;) {
      if (step()) ++found_[0];
      ++found_[1];
    }
  }
  ~OtherUser() {
    kill(child_, SIGKILL);
    waitpid(child_, nullptr, 0);
    munmap(found_, sizeof(std::atomic<long>) * 2);
  }
  long Found() const { return found_[0]; }
  long Steps() const { return found_[1]; }

 private:
  pid_t child_ = -1;
  std::atomic<long>* found_ = nullptr;
};

// A directory that nobody may write (mode Mode, root's), with GONE and
// KEEP in SQUISH.CFG and GONE's base.
void PrepareShared(const ScratchDirectory& dir, mode_t mode) {
  ASSERT_TRUE(dir.Write("SQUISH.CFG", kGone + kKeep));
  WriteBase(dir, "bases/gone");
  ASSERT_EQ(chown(dir.Path().c_str(), 0, kNobody), 0);
  ASSERT_EQ(chmod(dir.Path().c_str(), mode), 0);
}

// Root follows no link that another user put in SQUISH.CFG's place, in a
// group-writable directory and in a sticky one; a link of the directory's
// owner is followed as before.
TEST(SharedDirectory, AnotherUsersLinkIsNeverFollowed) {
  if (std::string why = WhyNoSecondUser(); !why.empty()) GTEST_SKIP() << why;
  for (mode_t mode : {02775, 03775}) {
    SCOPED_TRACE("directory mode " + std::to_string(mode));
    RootsFile target;
    ScratchDirectory dir;
    PrepareShared(dir, mode);
    ASSERT_EQ(unlink(dir.PathOf("SQUISH.CFG").c_str()), 0);
    ASSERT_EQ(symlink(target.path.c_str(), dir.PathOf("SQUISH.CFG").c_str()), 0);
    ASSERT_EQ(lchown(dir.PathOf("SQUISH.CFG").c_str(), kNobody, kNobody), 0);
    PipedRun run = RunWithPipes(kBinary, dir.Path(), "gone\n\n");
    EXPECT_EQ(run.status.code, EACCES);
    EXPECT_NE(run.output.find(kCannotOpen), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("Enter area"), std::string::npos) << run.output;
    EXPECT_FALSE(dir.Exists("SQUISH.TMP"));
    target.ExpectUntouched();

    // The same link, the directory owner's (root's): followed.
    ASSERT_EQ(lchown(dir.PathOf("SQUISH.CFG").c_str(), 0, 0), 0);
    ASSERT_TRUE(dir.Write("mine.cfg", kGone + kKeep));
    ASSERT_EQ(unlink(dir.PathOf("SQUISH.CFG").c_str()), 0);
    ASSERT_EQ(symlink("mine.cfg", dir.PathOf("SQUISH.CFG").c_str()), 0);
    run = RunWithPipes(kBinary, dir.Path(), "gone\n\n");
    EXPECT_EQ(run.status.code, 0) << run.error;
    EXPECT_EQ(Contents(dir, "mine.cfg"), kKeep);
  }
}

// Links and files another member of the directory's group plants for a
// run of root's: followed through a directory she made, found in any case,
// an exact name beside the sysop's, a line of her configuration. Root's
// own files (a 0700 directory holding secret.cfg and the base OLD) are
// never read, rewritten or deleted, whatever the run then reports.
TEST(SharedDirectory, NoMemberSteersARootRunToRootsFiles) {
  if (std::string why = WhyNoSecondUser(); !why.empty()) GTEST_SKIP() << why;
  struct Attack {
    const char* name;
    mode_t mode;
    // made by the test as root before the attack: the sysop's state
    std::function<void(const ScratchDirectory& dir)> sysop;
    // made as nobody, the other member
    std::function<void(const ScratchDirectory& dir, const RootsFile& roots)> member;
    int status;
    bool cannotOpen;
  };
  auto asNobody = [](const std::function<void()>& act) {
    pid_t child = fork();
    if (child == 0) {
      if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(2);
      act();
      _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  };
  const Attack attacks[] = {
      {"the sysop's link leads through a directory she made in place of the sysop's", 02775,
       [](const ScratchDirectory& dir) {
         ASSERT_TRUE(dir.Write("cfg/squish.cfg", kGone + kKeep));
         ASSERT_EQ(unlink(dir.PathOf("SQUISH.CFG").c_str()), 0);
         ASSERT_EQ(symlink("cfg/squish.cfg", dir.PathOf("SQUISH.CFG").c_str()), 0);
       },
       [&](const ScratchDirectory& dir, const RootsFile& roots) {
         asNobody([&] {
           if (rename(dir.PathOf("cfg").c_str(), dir.PathOf("aside").c_str()) != 0 ||
               mkdir(dir.PathOf("cfg").c_str(), 0777) != 0 ||
               symlink(roots.path.c_str(), dir.PathOf("cfg/squish.cfg").c_str()) != 0)
             _exit(1);
         });
       },
       EACCES, true},
      {"the line's path in another case than the disk's, her link under the exact name", 03775,
       [](const ScratchDirectory& dir) {
         ASSERT_TRUE(dir.Write("SQUISH.CFG", "EchoArea OLD MsgBase/old -$\r\n" + kKeep));
         WriteBase(dir, "msgbase/old");
       },
       [&](const ScratchDirectory& dir, const RootsFile& roots) {
         asNobody([&] {
           if (symlink(roots.place.Path().c_str(), dir.PathOf("MsgBase").c_str()) != 0) _exit(1);
         });
       },
       0, false},
      {"a group-writable base directory swapped for her link", 02775,
       [](const ScratchDirectory& dir) {
         ASSERT_TRUE(dir.Write("SQUISH.CFG", "EchoArea OLD msgbase/old -$\r\n" + kKeep));
         WriteBase(dir, "msgbase/old");
       },
       [&](const ScratchDirectory& dir, const RootsFile& roots) {
         asNobody([&] {
           if (rename(dir.PathOf("msgbase").c_str(), dir.PathOf("aside").c_str()) != 0 ||
               symlink(roots.place.Path().c_str(), dir.PathOf("msgbase").c_str()) != 0)
             _exit(1);
         });
       },
       0, false},
      {"her exact SQUISH.CFG beside the sysop's squish.cfg", 03775,
       [](const ScratchDirectory& dir) {
         ASSERT_EQ(rename(dir.PathOf("SQUISH.CFG").c_str(), dir.PathOf("squish.cfg").c_str()), 0);
       },
       [&](const ScratchDirectory& dir, const RootsFile& roots) {
         asNobody([&] {
           std::string line = "EchoArea GONE " + roots.place.Path() + "/OLD -$\r\n";
           int fd = open(dir.PathOf("SQUISH.CFG").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
           if (fd < 0 || write(fd, line.data(), line.size()) < 0) _exit(1);
           close(fd);
         });
       },
       ENOENT, true},
      {"a line of her own configuration names root's base", 02775, [](const ScratchDirectory&) {},
       [&](const ScratchDirectory& dir, const RootsFile& roots) {
         ASSERT_EQ(unlink(dir.PathOf("SQUISH.CFG").c_str()), 0);
         asNobody([&] {
           std::string line = "EchoArea GONE " + roots.place.Path() + "/OLD -$\r\n";
           int fd = open(dir.PathOf("SQUISH.CFG").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
           if (fd < 0 || write(fd, line.data(), line.size()) < 0) _exit(1);
           close(fd);
         });
       },
       0, false},
  };
  for (const Attack& attack : attacks) {
    SCOPED_TRACE(attack.name);
    RootsFile roots;
    WriteBase(roots.place, "OLD");
    ScratchDirectory dir;
    PrepareShared(dir, attack.mode);
    attack.sysop(dir);
    attack.member(dir, roots);
    PipedRun run = RunWithPipes(kBinary, dir.Path(), "old\ngone\n\n");
    EXPECT_EQ(run.status.code, attack.status) << run.output << run.error;
    EXPECT_EQ(run.output.find(kCannotOpen) != std::string::npos, attack.cannotOpen) << run.output;
    roots.ExpectUntouched();
    EXPECT_TRUE(BaseExists(roots.place, "OLD"));
  }
}

// Root at work while another user swaps SQUISH.CFG with a link to root's
// file in one call (RENAME_EXCHANGE), over and over: each run refuses the
// link, stops, or removes the area from the real file; the link's target
// is never read into the directory, rewritten or deleted.
TEST(SharedDirectory, NamesSwappedWithALinkNeverLeadOutside) {
  if (std::string why = WhyNoSecondUser(); !why.empty()) GTEST_SKIP() << why;
  RootsFile target;
  ScratchDirectory dir;
  PrepareShared(dir, 0777);
  ASSERT_EQ(symlink(target.path.c_str(), dir.PathOf("bait").c_str()), 0);
  ASSERT_EQ(lchown(dir.PathOf("bait").c_str(), kNobody, kNobody), 0);
  const std::string config = dir.PathOf("SQUISH.CFG"), bait = dir.PathOf("bait");
  // A pause after each swap lets some runs through, to meet a swap later on.
  OtherUser swapper([&] {
    bool swapped =
        renameat2(AT_FDCWD, config.c_str(), AT_FDCWD, bait.c_str(), RENAME_EXCHANGE) == 0;
    usleep(5000);
    return swapped;
  });
  int removed = 0;
  for (int i = 0; i < 300; ++i) {
    PipedRun run = RunWithPipes(kBinary, dir.Path(), "gone\n\n");
    ASSERT_EQ(run.status.signal, 0);
    if (run.status.code == 0) ++removed;
  }
  EXPECT_GT(swapper.Steps(), 100);
  target.ExpectUntouched();
  // Whichever name the real file has now, it is a file of this directory.
  struct stat info {};
  ASSERT_EQ(lstat(config.c_str(), &info), 0);
  std::printf("%d of 300 runs ended well; the other user swapped %ld times\n", removed,
              swapper.Found());
}

// The moment without SQUISH.CFG that another user could fill with a link
// of their own is gone: a loop of symlink() on the name never succeeds
// while runs replace the file, and every run finds SQUISH.CFG.
TEST(SharedDirectory, TheNameIsNeverFreeForAnotherUser) {
  if (std::string why = WhyNoSecondUser(); !why.empty()) GTEST_SKIP() << why;
  RootsFile target;
  ScratchDirectory dir;
  PrepareShared(dir, 0777);
  const std::string config = dir.PathOf("SQUISH.CFG");
  OtherUser taker([&] { return symlink(target.path.c_str(), config.c_str()) == 0; });
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(dir.Write("SQUISH.CFG", kGone + kKeep));
    WriteBase(dir, "bases/gone");
    PipedRun run = RunWithPipes(kBinary, dir.Path(), "gone\n\n");
    ASSERT_EQ(run.status.code, 0) << run.output << run.error;
    ASSERT_EQ(Contents(dir, "SQUISH.CFG"), kKeep);
  }
  EXPECT_GT(taker.Steps(), 1000);
  EXPECT_EQ(taker.Found(), 0);
  target.ExpectUntouched();
}

// A directory's default ACL that names another user: SQUISH.TMP is never
// open to that user, not even for the moment between its mode and its ACL.
TEST(SharedDirectory, TheNewFileIsNeverOpenToAnotherUser) {
  if (std::string why = WhyNoSecondUser(); !why.empty()) GTEST_SKIP() << why;
  ScratchDirectory dir;
  ASSERT_TRUE(dir.Write("SQUISH.CFG", kGone + kKeep, 0640));
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  std::string command = "setfacl -d -m u:" + std::to_string(kNobody) + ":rw '" + dir.Path() + "'";
  if (std::system(command.c_str()) != 0) GTEST_SKIP() << "no ACLs here: " << command;
  const std::string temp = dir.PathOf("SQUISH.TMP");
  OtherUser reader([&] {
    int fd = open(temp.c_str(), O_RDONLY);
    if (fd < 0) return false;
    close(fd);
    return true;
  });
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(dir.Write("SQUISH.CFG", kGone + kKeep, 0640));
    PipedRun run = RunWithPipes(kBinary, dir.Path(), "gone\n\n");
    ASSERT_EQ(run.status.code, 0) << run.error;
  }
  EXPECT_GT(reader.Steps(), 1000);
  EXPECT_EQ(reader.Found(), 0);
}

// Several runs at once beside a program that saves SQUISH.CFG by rename
// and in place: no save by rename is ever lost, and no run is refused for
// a missing SQUISH.CFG. The saver checks, before each save, that its last
// one is still there (a run only ever removes GONE). A save in place whose
// open looked the name up just before an exchange and takes the file for
// writing just after the run's last look at the writers can still be lost
// (see docs/files.md): those are counted and shown, not held against the run.
TEST(SharedDirectory, RunsBesideASavingProgramLoseNoSave) {
  if (RunsWindowsBuild()) GTEST_SKIP() << "POSIX only: saves by rename over a file";
  ScratchDirectory dir;
  // Each save of another size than the one before: a save of the same size
  // within the same tick of the file system's clock leaves no trace in the
  // file's times to find it by (see docs/files.md).
  auto saved = [](long n) {
    return "EchoArea SAVE" + std::to_string(n) + " bases/s -$" + std::string(n % 3, '$') + "\r\n";
  };
  ASSERT_TRUE(dir.Write("SQUISH.CFG", kGone + saved(0) + kKeep));
  std::atomic<bool> stop{false};
  std::atomic<long> lost{0}, lostInPlace{0}, saves{0}, refused{0}, runs{0};
  std::thread saver([&] {
    for (long n = 1; !stop; ++n) {
      // Looked at again for up to 2 s: a run that found a save after its
      // exchange shows its own file under the name for that moment, then
      // gives the name back (a moment that a sanitized build on a busy
      // machine has been seen to stretch past 200 ms).
      std::string now;
      auto hasLast = [&] {
        return dir.Read("SQUISH.CFG", &now) && now.find(saved(n - 1)) != std::string::npos;
      };
      for (int looks = 0; looks < 40 && !hasLast(); ++looks)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (!hasLast()) {
        ++(n % 2 == 0 ? lostInPlace : lost);
        std::printf("save %ld (%s) lost: SQUISH.CFG holds [%s]\n", n - 1,
                    n % 2 == 0 ? "in place" : "by rename", now.c_str());
      }
      std::string bytes = kGone + saved(n) + kKeep;
      if (n % 2 == 0) {
        dir.Write("SQUISH.SAV", bytes);
        std::rename(dir.PathOf("SQUISH.SAV").c_str(), dir.PathOf("SQUISH.CFG").c_str());
      } else {
        int fd = open(dir.PathOf("SQUISH.CFG").c_str(), O_WRONLY | O_TRUNC);
        if (fd >= 0) {
          [[maybe_unused]] ssize_t n = write(fd, bytes.data(), bytes.size());
          close(fd);
        }
      }
      ++saves;
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  });
  std::vector<std::thread> runners;
  for (int r = 0; r < 4; ++r) {
    runners.emplace_back([&] {
      auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (std::chrono::steady_clock::now() < end) {
        PipedRun run = RunWithPipes(kBinary, dir.Path(), "gone\n\n");
        ++runs;
        if (run.output.find(kCannotOpen) != std::string::npos) ++refused;
      }
    });
  }
  for (std::thread& runner : runners) runner.join();
  stop = true;
  saver.join();
  EXPECT_EQ(lost, 0) << "of " << saves << " saves";
  std::printf("%ld of %ld saves in place lost\n", lostInPlace.load(), saves.load() / 2);
  EXPECT_EQ(refused, 0) << "of " << runs << " runs";
  EXPECT_GT(runs, 20);
}

}  // namespace
