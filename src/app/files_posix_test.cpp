#include "app/files.h"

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

TEST_F(FilesTest, CreateRefusesReadOnlyFilesAndLinks) {
  Write("SQUISH.CFG", "old", 0666);
  chown(PathOf("SQUISH.CFG").c_str(), 1234, 5678);  // what a followed link would take on
  Write("target", "must stay", 0600);
  FileHandle model, created;
  ASSERT_EQ(OpenForReading(PathOf("SQUISH.CFG").c_str(), &model), 0);

  Write("SQUISH.TMP", "read-only", 0444);
  EXPECT_EQ(CreateForWriting(PathOf("SQUISH.TMP").c_str(), model, &created), EACCES);
  EXPECT_EQ(Read("SQUISH.TMP"), "read-only");

  std::filesystem::remove(PathOf("SQUISH.TMP"));
  std::filesystem::create_symlink("target", PathOf("SQUISH.TMP"));
  struct stat before = Stat("target");
  EXPECT_EQ(CreateForWriting(PathOf("SQUISH.TMP").c_str(), model, &created), ELOOP);
  EXPECT_EQ(Read("target"), "must stay");
  struct stat after = Stat("target");
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  CloseFile(model);
}

TEST_F(FilesTest, OpenRefusesADirectoryLikeAMissingFile) {
  FileHandle file;
  EXPECT_EQ(OpenForReading(PathOf("missing").c_str(), &file), ENOENT);
  std::filesystem::create_directory(PathOf("dir"));
  EXPECT_EQ(OpenForReading(PathOf("dir").c_str(), &file), EISDIR);
}

TEST_F(FilesTest, DeleteSparesReadOnlyFilesAndNamesWithByteZero) {
  Write("a", "shorter name");
  Write("plain", "x");
  Write("locked", "x", 0444);
  std::string withZero = PathOf("a") + std::string(1, '\0') + "b";
  EXPECT_NE(DeleteFileNamed(reinterpret_cast<const unsigned char*>(withZero.data()), withZero.size()), 0);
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
