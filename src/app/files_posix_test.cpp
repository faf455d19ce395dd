#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/files.h"

namespace {

// qemu-user's -L maps "/" to the cross C library's tree, and a path looked
// up name by name from the root then misses the test's directory.
bool RootIsMapped() {
  struct stat root {
  }, throughTmp{};
  int a = open("/", O_PATH | O_DIRECTORY), b = open("/tmp/..", O_PATH | O_DIRECTORY);
  bool mapped = a < 0 || b < 0 || fstat(a, &root) != 0 || fstat(b, &throughTmp) != 0 ||
                root.st_ino != throughTmp.st_ino || root.st_dev != throughTmp.st_dev;
  close(a);
  close(b);
  return mapped;
}

#define SKIP_WHERE_ROOT_IS_MAPPED() \
  if (RootIsMapped()) GTEST_SKIP() << "\"/\" is another directory here (qemu-user's -L)"

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/files_test_XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    directory = name;
  }
  void TearDown() override { std::filesystem::remove_all(directory); }

  std::string PathOf(const std::string& name) const { return directory + "/" + name; }
  void Write(const std::string& name, const std::string& bytes, mode_t mode = 0644) const {
    std::ofstream(PathOf(name), std::ios::binary) << bytes;
    chmod(PathOf(name).c_str(), mode);
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(PathOf(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool Exists(const std::string& name) const {
    struct stat info;
    return lstat(PathOf(name).c_str(), &info) == 0;
  }
  struct stat Stat(const std::string& name) const {
    struct stat info {};
    lstat(PathOf(name).c_str(), &info);
    return info;
  }
  int Delete(const std::string& name) const {
    std::string path = PathOf(name);
    return DeleteFileNamed(reinterpret_cast<const unsigned char*>(path.data()), path.size());
  }

  std::string directory;
};

TEST_F(FilesTest, CreateTakesTheModelsAccessAndNeverMore) {
  struct Case {
    mode_t model, created;
  } cases[] = {{0640, 0640}, {0444, 0644}, {0604, 0604}, {0777, 0777}, {04755, 0755}};
  for (const Case& c : cases) {
    Write("SQUISH.CFG", "old", c.model);
    ASSERT_EQ(chown(PathOf("SQUISH.CFG").c_str(), 1234, 5678), 0);
    Write("SQUISH.TMP", "stale contents", 0666);
    FileHandle model, created;
    ASSERT_EQ(OpenForReading(kCurrentDirectory, PathOf("SQUISH.CFG").c_str(), &model), 0);
    ASSERT_EQ(CreateForWriting(kCurrentDirectory, PathOf("SQUISH.TMP").c_str(), model, &created),
              0);
    CloseFile(created);
    CloseFile(model);
    struct stat info = Stat("SQUISH.TMP");
    EXPECT_EQ(info.st_mode & 07777, c.created) << std::oct << c.model;
    EXPECT_EQ(info.st_size, 0);
    if (geteuid() == 0) {
      EXPECT_EQ(info.st_uid, 1234u);
      EXPECT_EQ(info.st_gid, 5678u);
    }
  }
}

// Where the group cannot be carried over, its bits would open the file to
// another group; they are dropped instead.
TEST_F(FilesTest, CreateDropsGroupBitsWhenTheGroupCannotBeSet) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ASSERT_EQ(chown(directory.c_str(), 65534, 65534), 0);
  Write("SQUISH.CFG", "old", 0664);
  pid_t child = fork();
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    FileHandle model, created;
    if (OpenForReading(kCurrentDirectory, PathOf("SQUISH.CFG").c_str(), &model) != 0) _exit(3);
    _exit(CreateForWriting(kCurrentDirectory, PathOf("SQUISH.TMP").c_str(), model, &created) == 0
              ? 0
              : 4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Stat("SQUISH.TMP").st_mode & 0777, 0604u);
}

// Whatever holds the name SQUISH.TMP is never written through: a read-only
// file or a directory is refused, anything else loses the name, and the
// file behind a link keeps its bytes, mode and owner.
TEST_F(FilesTest, CreateRefusesReadOnlyFilesAndNeverWritesThroughAnotherName) {
  struct Case {
    const char* name;
    void (*prepare)(const std::string& temp, const std::string& target);
    int error;
  } cases[] = {
      {"read-only",
       [](const std::string& temp, const std::string&) {
         std::ofstream(temp) << "read-only";
         chmod(temp.c_str(), 0444);
       },
       EACCES},
      {"a directory",
       [](const std::string& temp, const std::string&) { std::filesystem::create_directory(temp); },
       EISDIR},
      {"a symbolic link",
       [](const std::string& temp, const std::string& target) {
         std::filesystem::create_symlink(target, temp);
       },
       0},
      {"a hard link",
       [](const std::string& temp, const std::string& target) {
         std::filesystem::create_hard_link(target, temp);
       },
       0},
      {"a FIFO", [](const std::string& temp, const std::string&) { mkfifo(temp.c_str(), 0666); },
       0},
  };
  Write("SQUISH.CFG", "old", 0666);
  // What a written-through file would take on; only root can give it, and
  // the cases hold without it too.
  [[maybe_unused]] int owned = chown(PathOf("SQUISH.CFG").c_str(), 1234, 5678);
  FileHandle model;
  ASSERT_EQ(OpenForReading(kCurrentDirectory, PathOf("SQUISH.CFG").c_str(), &model), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(PathOf("SQUISH.TMP"));
    Write("target", "must stay", 0600);
    struct stat before = Stat("target");
    c.prepare(PathOf("SQUISH.TMP"), PathOf("target"));
    struct stat tempBefore = Stat("SQUISH.TMP");
    FileHandle created;
    EXPECT_EQ(CreateForWriting(kCurrentDirectory, PathOf("SQUISH.TMP").c_str(), model, &created),
              c.error);
    struct stat after = Stat("target");
    EXPECT_EQ(Read("target"), "must stay");
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    struct stat temp = Stat("SQUISH.TMP");
    if (c.error != 0) {
      EXPECT_EQ(temp.st_ino, tempBefore.st_ino);  // refused: still what it was
      continue;
    }
    CloseFile(created);
    EXPECT_TRUE(S_ISREG(temp.st_mode));
    EXPECT_EQ(temp.st_size, 0);
    EXPECT_EQ(temp.st_nlink, 1u);
    EXPECT_NE(temp.st_ino, before.st_ino);
  }
  EXPECT_EQ(Read("SQUISH.CFG"), "old");
  CloseFile(model);
}

// Only a regular file is read, and nothing waits in the open: a FIFO with
// no writer would hold a blocking open for ever.
TEST_F(FilesTest, OpenTakesOnlyARegularFileAndNeverBlocks) {
  std::filesystem::create_directory(PathOf("dir"));
  ASSERT_EQ(mkfifo(PathOf("fifo").c_str(), 0666), 0);
  Write("plain", "x");
  struct Case {
    std::string name;
    int error;
  } cases[] = {{PathOf("missing"), ENOENT},
               {PathOf("dir"), EISDIR},
               {PathOf("fifo"), EINVAL},
               {"/dev/zero", EINVAL},
               {PathOf("plain"), 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileHandle file;
    EXPECT_EQ(OpenForReading(kCurrentDirectory, c.name.c_str(), &file), c.error);
    if (c.error != 0) continue;
    int flags = fcntl(static_cast<int>(file.value), F_GETFL);
    EXPECT_EQ(flags & O_NONBLOCK, 0);  // reads of the file wait as reads of a file do
    CloseFile(file);
  }
}

// A link named SQUISH.CFG leads to the file that is replaced; SQUISH.TMP
// goes beside that file, and never onto it.
TEST_F(FilesTest, FindConfigurationLooksThroughSymbolicLinks) {
  SKIP_WHERE_ROOT_IS_MAPPED();
  std::filesystem::create_directories(PathOf("real/deeper"));
  Write("real/deeper/main.cfg", "x");
  Write("real/squish.tmp", "x");
  struct Case {
    const char* name;
    const char* linkTo;  // nullptr: SQUISH.CFG is a plain file
    int error;
    const char* config;
    const char* directory;
  } cases[] = {
      {"a plain file", nullptr, 0, "SQUISH.CFG", ""},
      {"a relative link", "real/deeper/main.cfg", 0, "main.cfg", "real/deeper"},
      {"a link to a link", "hop", 0, "main.cfg", "real/deeper"},
      {"a link through a linked directory", "way/main.cfg", 0, "main.cfg", "real/deeper"},
      {"a link with .. on its way", "real/deeper/../deeper/main.cfg", 0, "main.cfg", "real/deeper"},
      {"a link to a file named SQUISH.TMP", "real/squish.tmp", EEXIST, "", ""},
      {"a dangling link", "real/none.cfg", ENOENT, "", ""},
      {"a link to itself", "SQUISH.CFG", ELOOP, "", ""},
      {"a link through a file", "real/deeper/main.cfg/x", ENOTDIR, "", ""},
  };
  std::filesystem::create_symlink("real/deeper/main.cfg", PathOf("hop"));
  std::filesystem::create_symlink(PathOf("real/deeper"), PathOf("way"));  // absolute
  // The names are looked up from "/": a link on the way here counts too.
  bool directoryThroughLink = std::filesystem::canonical(directory) != directory;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(PathOf("SQUISH.CFG"));
    if (c.linkTo == nullptr) {
      Write("SQUISH.CFG", "x");
    } else {
      std::filesystem::create_symlink(c.linkTo, PathOf("SQUISH.CFG"));
    }
    ConfigurationNames names;
    ASSERT_EQ(FindConfiguration(PathOf("SQUISH.CFG").c_str(), "SQUISH.TMP", &names), c.error);
    if (c.error != 0) continue;
    EXPECT_EQ(std::string(names.config), c.config);
    EXPECT_EQ(std::string(names.temp), "SQUISH.TMP");
    EXPECT_EQ(names.indirect, c.linkTo != nullptr || directoryThroughLink);
    struct stat held, expected = Stat(c.directory);
    ASSERT_EQ(fstat(static_cast<int>(names.directory.value), &held), 0);
    EXPECT_EQ(held.st_ino, expected.st_ino);
    ReleaseConfiguration(&names);
  }
}

// In a directory that others may write, a link is followed only when its
// owner is the user running the program or the directory's owner; so is
// each link on the way. Any other is refused as the kernel refuses it.
TEST_F(FilesTest, FindConfigurationFollowsOnlyTheLinksOfTrustedOwners) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give links other owners";
  SKIP_WHERE_ROOT_IS_MAPPED();
  std::filesystem::create_directories(PathOf("shared/real"));
  Write("shared/real/main.cfg", "x");
  ASSERT_EQ(chmod(PathOf("shared").c_str(), 03777), 0);
  ASSERT_EQ(chown(PathOf("shared").c_str(), 1000, 1000), 0);
  std::filesystem::create_symlink("real", PathOf("shared/way"));
  struct Case {
    const char* name;
    uid_t linkOwner, wayOwner;
    int error;
  } cases[] = {
      {"this user's link", 0, 0, 0},
      {"the directory owner's link", 1000, 1000, 0},
      {"another user's link", 4321, 0, EACCES},
      {"another user's link on the way", 0, 4321, EACCES},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(PathOf("shared/SQUISH.CFG"));
    std::filesystem::create_symlink("way/main.cfg", PathOf("shared/SQUISH.CFG"));
    ASSERT_EQ(lchown(PathOf("shared/SQUISH.CFG").c_str(), c.linkOwner, c.linkOwner), 0);
    ASSERT_EQ(lchown(PathOf("shared/way").c_str(), c.wayOwner, c.wayOwner), 0);
    ConfigurationNames names;
    EXPECT_EQ(FindConfiguration(PathOf("shared/SQUISH.CFG").c_str(), "SQUISH.TMP", &names),
              c.error);
    if (c.error == 0) ReleaseConfiguration(&names);
  }
}

TEST_F(FilesTest, DeleteSparesReadOnlyFilesAndNamesWithByteZero) {
  Write("a", "shorter name");
  Write("plain", "x");
  Write("locked", "x", 0444);
  std::string withZero = PathOf("a") + std::string(1, '\0') + "b";
  EXPECT_NE(
      DeleteFileNamed(reinterpret_cast<const unsigned char*>(withZero.data()), withZero.size()), 0);
  EXPECT_TRUE(Exists("a"));
  EXPECT_EQ(Delete("locked"), EACCES);
  EXPECT_TRUE(Exists("locked"));
  EXPECT_EQ(Delete("plain"), 0);
  EXPECT_FALSE(Exists("plain"));
  EXPECT_EQ(Delete("plain"), ENOENT);
  EXPECT_EQ(Delete(std::string(5000, 'n')), ENAMETOOLONG);
}

// SQUISH.TMP takes SQUISH.CFG's place in one call; where names can be
// exchanged, SQUISH.TMP is then the old file. A read-only SQUISH.CFG is
// never replaced.
TEST_F(FilesTest, ReplaceTakesThePlaceInOneStepAndSparesReadOnlyFiles) {
  int held = open(directory.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(held, 0);
  Write("SQUISH.TMP", "new");
  Write("SQUISH.CFG", "old");
  bool exchanged = false;
  EXPECT_EQ(ReplaceConfiguration(FileHandle{held}, "SQUISH.TMP", "SQUISH.CFG", &exchanged), 0);
  EXPECT_EQ(Read("SQUISH.CFG"), "new");
  EXPECT_EQ(exchanged ? Read("SQUISH.TMP") : std::string(Exists("SQUISH.TMP") ? "?" : ""),
            exchanged ? "old" : "");
  if (exchanged) {
    EXPECT_EQ(ExchangeNames(FileHandle{held}, "SQUISH.TMP", "SQUISH.CFG"), 0);
    EXPECT_EQ(Read("SQUISH.CFG"), "old");
    EXPECT_EQ(Read("SQUISH.TMP"), "new");
  }
  Write("SQUISH.TMP", "newer");
  Write("SQUISH.CFG", "locked", 0444);
  EXPECT_EQ(ReplaceConfiguration(FileHandle{held}, "SQUISH.TMP", "SQUISH.CFG", &exchanged), EEXIST);
  EXPECT_EQ(Read("SQUISH.CFG"), "locked");
  EXPECT_EQ(Read("SQUISH.TMP"), "newer");
  close(held);
}

// What would refuse the replace is found while nothing is yet deleted.
TEST_F(FilesTest, CheckReplaceableFindsReadOnlyAndImmutableFiles) {
  Write("plain", "x");
  Write("locked", "x", 0444);
  Write("immutable", "x");
  struct Case {
    const char* name;
    int error;
  } cases[] = {{"plain", 0}, {"locked", EEXIST}, {"immutable", EPERM}};
  int fd = open(PathOf("immutable").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  int flags = FS_IMMUTABLE_FL;
  bool immutable = geteuid() == 0 && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  close(fd);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.error == EPERM && !immutable) continue;  // no such flag here, or no right to set it
    FileHandle file;
    ASSERT_EQ(OpenForReading(kCurrentDirectory, PathOf(c.name).c_str(), &file), 0);
    EXPECT_EQ(CheckReplaceable(kCurrentDirectory, c.name, &file), c.error);
    CloseFile(file);
  }
  if (!immutable) return;
  fd = open(PathOf("immutable").c_str(), O_RDONLY);
  flags = 0;
  ioctl(fd, FS_IOC_SETFLAGS, &flags);  // so the directory can be removed
  close(fd);
}

}  // namespace
