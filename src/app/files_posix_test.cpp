#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/files.h"

namespace {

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
    ASSERT_EQ(OpenForReading(PathOf("SQUISH.CFG").c_str(), &model), 0);
    ASSERT_EQ(CreateForWriting(PathOf("SQUISH.TMP").c_str(), model, &created), 0);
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
    if (OpenForReading(PathOf("SQUISH.CFG").c_str(), &model) != 0) _exit(3);
    _exit(CreateForWriting(PathOf("SQUISH.TMP").c_str(), model, &created) == 0 ? 0 : 4);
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
  ASSERT_EQ(OpenForReading(PathOf("SQUISH.CFG").c_str(), &model), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(PathOf("SQUISH.TMP"));
    Write("target", "must stay", 0600);
    struct stat before = Stat("target");
    c.prepare(PathOf("SQUISH.TMP"), PathOf("target"));
    struct stat tempBefore = Stat("SQUISH.TMP");
    FileHandle created;
    EXPECT_EQ(CreateForWriting(PathOf("SQUISH.TMP").c_str(), model, &created), c.error);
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
    EXPECT_EQ(OpenForReading(c.name.c_str(), &file), c.error);
    if (c.error != 0) continue;
    int flags = fcntl(static_cast<int>(file.value), F_GETFL);
    EXPECT_EQ(flags & O_NONBLOCK, 0);  // reads of the file wait as reads of a file do
    CloseFile(file);
  }
}

// A link named SQUISH.CFG leads to the file that is replaced; SQUISH.TMP
// goes beside that file, and never onto it.
TEST_F(FilesTest, FindConfigurationLooksThroughSymbolicLinks) {
  std::filesystem::create_directories(PathOf("real/deeper"));
  Write("real/deeper/main.cfg", "x");
  Write("real/squish.tmp", "x");
  std::string real = std::filesystem::canonical(PathOf("real")).string();
  struct Case {
    const char* name;
    const char* linkTo;  // nullptr: SQUISH.CFG is a plain file
    int error;
    std::string config, temp, directory;
  } cases[] = {
      {"a plain file", nullptr, 0, PathOf("SQUISH.CFG"), "SQUISH.TMP", "."},
      {"a relative link", "real/deeper/main.cfg", 0, real + "/deeper/main.cfg",
       real + "/deeper/SQUISH.TMP", real + "/deeper"},
      {"a link to a link", "hop", 0, real + "/deeper/main.cfg", real + "/deeper/SQUISH.TMP",
       real + "/deeper"},
      {"a link to a file named SQUISH.TMP", "real/squish.tmp", EEXIST, "", "", ""},
      {"a dangling link", "real/none.cfg", ENOENT, "", "", ""},
  };
  std::filesystem::create_symlink("real/deeper/main.cfg", PathOf("hop"));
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
    EXPECT_EQ(std::string(names.temp), c.temp);
    EXPECT_EQ(std::string(names.directory), c.directory);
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

TEST_F(FilesTest, RenameNeverReplaces) {
  Write("SQUISH.TMP", "new");
  Write("SQUISH.CFG", "old");
  EXPECT_EQ(RenameNoReplace(PathOf("SQUISH.TMP").c_str(), PathOf("SQUISH.CFG").c_str()), EEXIST);
  EXPECT_EQ(Read("SQUISH.CFG"), "old");
  EXPECT_EQ(Read("SQUISH.TMP"), "new");
  std::filesystem::remove(PathOf("SQUISH.CFG"));
  EXPECT_EQ(RenameNoReplace(PathOf("SQUISH.TMP").c_str(), PathOf("SQUISH.CFG").c_str()), 0);
  EXPECT_EQ(Read("SQUISH.CFG"), "new");
  EXPECT_FALSE(Exists("SQUISH.TMP"));
}

}  // namespace
