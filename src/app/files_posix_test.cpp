#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <linux/fs.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/files.h"
#include "app/root_mapped_test.h"

namespace {

// A descriptor left open anywhere shows in the count, whatever its number.
int OpenDescriptors() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

// Start, then as many "./" as fit and one "/" where one byte is left,
// then Name: a path of Length bytes that leads where Start + Name does.
std::string Padded(std::string start, const std::string& name, std::size_t length) {
  while (start.size() + 2 + name.size() <= length) start += "./";
  if (start.size() + name.size() < length) start += "/";
  return start + name;
}

// Runs Body in a child, for what the process holds to its end (the
// directory lock), and gives what it exits with; -1 where it did not exit.
template <typename Body>
int InChild(Body body) {
  pid_t child = fork();
  if (child == 0) _exit(body());
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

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
      {"a link to a file with a slash after it", "real/deeper/main.cfg/", ENOTDIR, "", ""},
      {"a link to a directory with a slash after it", "real/deeper/", EISDIR, "", ""},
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

// A link is followed only when its owner is the user running the program
// or the owner of the directory the run started in, wherever it lies; so
// is each link on the way. The owner of a directory further on lends its
// links no weight: another user may have made or swapped in that
// directory. Any other link is refused as the kernel refuses it.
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
      {"the link of the owner of the directory that holds it", 1000, 1000, EACCES},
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

// The test's files are named by absolute paths, looked up from the root.
TEST_F(FilesTest, DeleteSparesReadOnlyFilesAndNamesWithByteZero) {
  SKIP_WHERE_ROOT_IS_MAPPED();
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

// Every descriptor a lookup opens on its way is closed again, whatever it
// finds; the directory it hands over goes with ReleaseConfiguration, and
// a file opened for reading with CloseFile.
TEST_F(FilesTest, LookupsAndOpensLeaveNoDescriptorOpen) {
  SKIP_WHERE_ROOT_IS_MAPPED();
  std::filesystem::create_directories(PathOf("real"));
  Write("real/main.cfg", "x");
  Write("real/squish.tmp", "x");
  std::filesystem::create_symlink(PathOf("real"), PathOf("absolute"));
  struct Case {
    const char* name;
    const char* linkTo;  // nullptr: SQUISH.CFG is a plain file
    int error;
  } cases[] = {
      {"a plain file", nullptr, 0},
      {"a relative link", "real/main.cfg", 0},
      {"an absolute link on the way", "absolute/main.cfg", 0},
      {"a link to a file named SQUISH.TMP", "real/squish.tmp", EEXIST},
      {"a dangling link", "real/none.cfg", ENOENT},
      {"a link through a file", "real/main.cfg/x", ENOTDIR},
      {"a link to itself", "SQUISH.CFG", ELOOP},
  };
  // The directory the run started in is opened by the first lookup and
  // held to the end of the run.
  ConfigurationNames first;
  Write("SQUISH.CFG", "x");
  ASSERT_EQ(FindConfiguration(PathOf("SQUISH.CFG").c_str(), "SQUISH.TMP", &first), 0);
  ReleaseConfiguration(&first);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(PathOf("SQUISH.CFG"));
    if (c.linkTo == nullptr) {
      Write("SQUISH.CFG", "x");
    } else {
      std::filesystem::create_symlink(c.linkTo, PathOf("SQUISH.CFG"));
    }
    int before = OpenDescriptors();
    ConfigurationNames names;
    EXPECT_EQ(FindConfiguration(PathOf("SQUISH.CFG").c_str(), "SQUISH.TMP", &names), c.error);
    if (c.error == 0) ReleaseConfiguration(&names);  // a lookup that failed holds nothing
    EXPECT_EQ(OpenDescriptors(), before);
  }
  int before = OpenDescriptors();
  FileHandle file;
  ASSERT_EQ(OpenForReading(kCurrentDirectory, PathOf("real/main.cfg").c_str(), &file), 0);
  CloseFile(file);
  EXPECT_EQ(OpenDescriptors(), before);
}

// Released names hold nothing: a second release closes no descriptor
// opened since under the number the directory had.
TEST_F(FilesTest, ReleasingTwiceClosesNothingOpenedSince) {
  SKIP_WHERE_ROOT_IS_MAPPED();
  Write("SQUISH.CFG", "x");
  ConfigurationNames names;
  ASSERT_EQ(FindConfiguration(PathOf("SQUISH.CFG").c_str(), "SQUISH.TMP", &names), 0);
  ReleaseConfiguration(&names);
  int since = open("/dev/null", O_RDONLY);
  ASSERT_GE(since, 0);
  ReleaseConfiguration(&names);
  EXPECT_NE(fcntl(since, F_GETFD), -1);
  close(since);
}

// Names of one byte up to the longest, and the longest path and link
// target the lookup holds, are taken; one byte more is refused, and so is
// a path with no name at all.
TEST_F(FilesTest, FindConfigurationTakesNamesPathsAndLinksUpToTheirLimits) {
  SKIP_WHERE_ROOT_IS_MAPPED();
  std::filesystem::create_directories(PathOf("sub"));
  Write("sub/main.cfg", "x");
  const std::string longest(NAME_MAX, 'n');
  Write(longest, "x");
  Write("a", "x");
  // Each link is followed by "/main.cfg": its target and that fill the
  // longest path, or one byte more.
  const std::size_t rest = std::string("/main.cfg").size();
  std::filesystem::create_symlink(Padded("", "sub", kLongestPath - 1 - rest), PathOf("fits"));
  std::filesystem::create_symlink(Padded("", "sub", kLongestPath - rest), PathOf("over"));
  struct Case {
    const char* name;
    std::string path, temp;
    int error;
    std::string config;
  } cases[] = {
      {"a name of one byte", PathOf("a"), "SQUISH.TMP", 0, "a"},
      {"no name at all: the root", "/", "SQUISH.TMP", EISDIR, ""},
      {"the longest name", PathOf(longest), "SQUISH.TMP", 0, longest},
      {"a name one byte longer", PathOf(longest + "n"), "SQUISH.TMP", ENAMETOOLONG, ""},
      {"the longest temporary name", PathOf("sub/main.cfg"), std::string(NAME_MAX, 't'), 0,
       "main.cfg"},
      {"a temporary name one byte longer", PathOf("sub/main.cfg"), std::string(NAME_MAX + 1, 't'),
       ENAMETOOLONG, ""},
      {"the longest path", Padded(directory + "/", "sub/main.cfg", kLongestPath - 1), "SQUISH.TMP",
       0, "main.cfg"},
      {"a path one byte longer", Padded(directory + "/", "sub/main.cfg", kLongestPath),
       "SQUISH.TMP", ENAMETOOLONG, ""},
      {"a link that fills the longest path", PathOf("fits/main.cfg"), "SQUISH.TMP", 0, "main.cfg"},
      {"a link one byte over", PathOf("over/main.cfg"), "SQUISH.TMP", ENAMETOOLONG, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConfigurationNames names;
    ASSERT_EQ(FindConfiguration(c.path.c_str(), c.temp.c_str(), &names), c.error);
    if (c.error != 0) continue;
    EXPECT_EQ(std::string(names.config), c.config);
    EXPECT_EQ(std::string(names.temp), c.temp);
    ReleaseConfiguration(&names);
  }
}

// The kernel's own limit: forty links in one lookup are followed, the
// forty-first is refused.
TEST_F(FilesTest, FindConfigurationFollowsFortyLinksAndNoMore) {
  SKIP_WHERE_ROOT_IS_MAPPED();
  Write("main.cfg", "x");
  // link N leads to link N-1, link 1 to the file
  for (int n = 1; n <= 41; ++n) {
    std::string target = n == 1 ? "main.cfg" : "link" + std::to_string(n - 1);
    std::filesystem::create_symlink(target, PathOf("link" + std::to_string(n)));
  }
  struct Case {
    int links, error;
  } cases[] = {{40, 0}, {41, ELOOP}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.links);
    ConfigurationNames names;
    std::string path = PathOf("link" + std::to_string(c.links));
    ASSERT_EQ(FindConfiguration(path.c_str(), "SQUISH.TMP", &names), c.error);
    if (c.error != 0) continue;
    EXPECT_EQ(std::string(names.config), "main.cfg");
    ReleaseConfiguration(&names);
  }
}

// A directory that may be passed through but not read can be neither
// locked nor synced: its configuration is refused with the open's error.
TEST_F(FilesTest, FindConfigurationRefusesADirectoryThatCannotBeRead) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  SKIP_WHERE_ROOT_IS_MAPPED();
  ASSERT_EQ(chmod(directory.c_str(), 0755), 0);
  std::filesystem::create_directories(PathOf("passable"));
  ASSERT_EQ(chmod(PathOf("passable").c_str(), 0711), 0);
  Write("passable/SQUISH.CFG", "x");
  std::string path = PathOf("passable/SQUISH.CFG");
  EXPECT_EQ(InChild([&] {
              if (setgid(65534) != 0 || setuid(65534) != 0) return 255;
              ConfigurationNames names;
              return FindConfiguration(path.c_str(), "SQUISH.TMP", &names);
            }),
            EACCES);
}

// Whether Directory is locked, seen from another open of it: flock's locks
// belong to each open, so one in this process conflicts too.
bool LockedElsewhere(const std::string& directory) {
  int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY);
  bool locked = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);
  return locked;
}

int Lock(const std::string& directory) {
  ConfigurationNames names;
  names.directory.value = open(directory.c_str(), O_RDONLY | O_DIRECTORY);
  int error = LockDirectory(names);
  close(static_cast<int>(names.directory.value));
  return error;
}

// One lock a process: the directory held is locked once, and another
// directory takes the lock from it. Each case runs in a child, since a
// lock is kept to the process's end. The child's exit tells the first
// step that went wrong.
TEST_F(FilesTest, TheLockIsTakenOnceAndMovesToTheNextDirectory) {
  std::filesystem::create_directories(PathOf("a"));
  std::filesystem::create_directories(PathOf("b"));
  struct Case {
    const char* name;
    const char* first;
    const char* second;  // nullptr: none
    bool aHeld, bHeld;
  } cases[] = {
      {"one directory", "a", nullptr, true, false},
      {"the same directory again", "a", "a", true, false},
      {"another directory next", "a", "b", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(InChild([&] {
                if (Lock(PathOf(c.first)) != 0) return 1;
                if (c.second != nullptr && Lock(PathOf(c.second)) != 0) return 2;
                if (LockedElsewhere(PathOf("a")) != c.aHeld) return 3;
                if (LockedElsewhere(PathOf("b")) != c.bHeld) return 4;
                return 0;
              }),
              0);
  }
}

// A directory another run holds is refused with the lock's own error, and
// the look at it keeps no descriptor.
TEST_F(FilesTest, ADirectoryLockedByAnotherRunIsRefused) {
  EXPECT_EQ(InChild([&] {
              int other = open(directory.c_str(), O_RDONLY | O_DIRECTORY);
              if (flock(other, LOCK_EX | LOCK_NB) != 0) return 255;
              int before = OpenDescriptors();
              int error = Lock(directory);
              return OpenDescriptors() == before ? error : 254;
            }),
            EWOULDBLOCK);
}

}  // namespace
