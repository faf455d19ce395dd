// Names in any case: what is found for a name that does not exist as
// written, and what is not.
#include "app/any_case_posix.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/files.h"
#include "app/root_mapped_test.h"

namespace {

// Checks the search for a file by name in any case against real files in a fresh directory under
// /tmp. SetUp makes that directory the current one, so the relative names the tests ask for start
// there. Make lays out the files, and Find passes a name to FindFileNamed and hands back the
// error, the name found and the read-only mark. The last test also calls FindNameInAnyCase
// directly, on a descriptor of the directory.
class AnyCaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/any_case_test_XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    directory = name;
    ASSERT_NE(getcwd(started, sizeof started), nullptr);
    ASSERT_EQ(chdir(name), 0);
  }
  void TearDown() override {
    // Goes back first: left in a removed directory, the process would fail the getcwd of the next
    // SetUp.
    EXPECT_EQ(chdir(started), 0);
    std::filesystem::remove_all(directory);
  }
  void Make(const std::string& name, mode_t mode = 0644) const {
    std::filesystem::create_directories(
        std::filesystem::path(directory + "/" + name).parent_path());
    std::ofstream(directory + "/" + name) << "x";
    // Set after the write, so the umask has no say in the mode and a 0444 file still gets its
    // byte.
    chmod((directory + "/" + name).c_str(), mode);
  }
  // The iterator's own descriptor is counted too, but in every call alike, so two counts can be
  // compared.
  static int OpenDescriptors() {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      (void)entry;
      ++count;
    }
    return count;
  }
  // Found's bytes past the name stay as they were; they start as '#'.
  static int Find(const std::string& name, std::string* found, bool* readOnly,
                  std::size_t capacity = 64) {
    // With no zero byte in the room beforehand, the end byte of a name found has to come from the
    // call.
    std::vector<char> room(capacity, '#');
    int error = FindFileNamed(reinterpret_cast<const unsigned char*>(name.data()), name.size(),
                              room.data(), capacity, readOnly);
    *found = error == 0 ? std::string(room.data()) : std::string();
    return error;
  }

  std::string directory;
  char started[4096];
};

struct FindCase {
  const char* name;
  std::vector<std::string> files;
  std::string asked;
  int error;
  std::string found;  // when error is 0
};

// The cases with signs guard the ends of the letter range: ` is 96 and @ is 64, 32 apart just as a
// (97) and A (65) are, so a fold that merely dropped that bit would take them for equal.
TEST_F(AnyCaseTest, FindsTheOneNameEqualInAnyCase) {
  const FindCase cases[] = {
      {"the exact name", {"Mb/Unix.sqd", "Mb/UNIX.SQD"}, "Mb/Unix.sqd", 0, "Mb/Unix.sqd"},
      {"each name on the way", {"MB/Sub/UNIX.SQD"}, "mb/sub/unix.sqd", 0, "MB/Sub/UNIX.SQD"},
      {"the exact name on the way, another case beside it",
       {"mb/X.sqd", "MB/y"},
       "mb/x.sqd",
       0,
       "mb/X.sqd"},
      {"a-z and A-Z, ends included", {"AZaz.sqd"}, "azAZ.sqd", 0, "AZaz.sqd"},
      {"an absolute path", {"ABS/X.sqd"}, "", 0, ""},  // filled in below
      {". and .. on the way", {"MB/X.sqd"}, "./mb/../mb/x.sqd", 0, "./MB/../MB/X.sqd"},
      {"two names: none", {"mb/UNIX.SQD", "mb/Unix.sqd"}, "mb/unix.sqd", ENOENT, ""},
      {"` is no letter", {"x@.sqd"}, "x`.sqd", ENOENT, ""},
      {"{ is no letter", {"x[.sqd"}, "x{.sqd", ENOENT, ""},
      {"@ is no letter", {"x`.sqd"}, "x@.sqd", ENOENT, ""},
      {"[ is no letter", {"x{.sqd"}, "x[.sqd", ENOENT, ""},
      {"a longer name is another", {"mb/unix.sqdx"}, "mb/UNIX.SQD", ENOENT, ""},
      {"a shorter name is another", {"mb/unix.sq"}, "mb/UNIX.SQD", ENOENT, ""},
      {"a directory is no base file", {"MB/X.sqd/y"}, "mb/x.sqd", EISDIR, ""},
      {"a file on the way", {"mb"}, "mb/x.sqd", ENOTDIR, ""},
      {"nothing", {}, "mb/x.sqd", ENOENT, ""},
  };
  for (const FindCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Names left from the case before could become a second match and turn a find into ENOENT.
    for (const auto& entry : std::filesystem::directory_iterator(directory))
      std::filesystem::remove_all(entry.path());
    for (const std::string& file : c.files) Make(file);
    std::string asked = c.asked, expected = c.found;
    if (asked.empty() && RootIsMapped()) {
      std::printf("skipped, %s: \"/\" is another directory here (qemu-user's -L)\n", c.name);
      continue;
    }
    // The scratch directory's name is known only at run time; it exists as written, so it should
    // come back unchanged.
    if (asked.empty()) {
      asked = directory + "/abs/x.SQD";
      expected = directory + "/ABS/X.sqd";
    }
    std::string found;
    bool readOnly = true;
    int before = OpenDescriptors();
    EXPECT_EQ(Find(asked, &found, &readOnly), c.error);
    // Stands before the skip below, so failed searches are checked for leaked descriptors too.
    EXPECT_EQ(OpenDescriptors(), before);
    if (c.error != 0) continue;
    EXPECT_EQ(found, expected);
    EXPECT_FALSE(readOnly);
  }
}

TEST_F(AnyCaseTest, TellsAReadOnlyFile) {
  Make("mb/RO.SQD", 0444);
  Make("mb/rw.sqd", 0644);
  std::string found;
  bool readOnly = false;
  ASSERT_EQ(Find("mb/ro.sqd", &found, &readOnly), 0);
  EXPECT_TRUE(readOnly);
  ASSERT_EQ(Find("mb/rw.sqd", &found, &readOnly), 0);
  EXPECT_FALSE(readOnly);
}

// The name and its end byte fit Found, or nothing is found; a name that
// holds byte 0 names no file, not the one before it.
TEST_F(AnyCaseTest, TakesOnlyNamesThatFit) {
  Make("a.sqd");
  std::string found;
  bool readOnly;
  // Five characters and the end byte make 6, the least room that will do.
  EXPECT_EQ(Find("a.sqd", &found, &readOnly, 6), 0);
  EXPECT_EQ(found, "a.sqd");
  EXPECT_EQ(Find("a.sqd", &found, &readOnly, 5), ENAMETOOLONG);
  // The length 7 is given because a plain literal would end at its zero byte, and a.sqd does
  // exist.
  EXPECT_EQ(Find(std::string("a.sqd\0x", 7), &found, &readOnly), ENOENT);
  // PATH_MAX bytes before the end byte, one too many for a path, while the room of PATH_MAX + 8
  // would hold them.
  std::string longest(PATH_MAX - 1, '/');
  EXPECT_EQ(Find(longest + "a", &found, &readOnly, PATH_MAX + 8), ENAMETOOLONG);
}

// Many names, past what one read of the directory gives: each is seen.
TEST_F(AnyCaseTest, ReadsADirectoryOfAnySize) {
  // An entry takes about 32 bytes, so 600 need some 19200, more than two of the 8192-byte blocks
  // NamesInAnyCase reads.
  for (int i = 0; i < 600; ++i) Make("MB/AREA" + std::to_string(i) + ".SQD");
  // An O_PATH descriptor cannot be listed itself; NamesInAnyCase opens "." through it and closes
  // only its own, so this one serves every round.
  int fd = open(".", O_PATH | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  for (int i : {0, 299, 599}) {
    char found[64];
    std::string name = "mb/area" + std::to_string(i) + ".sqd";
    std::string file;
    bool readOnly;
    EXPECT_EQ(Find(name, &file, &readOnly), 0) << name;
    EXPECT_EQ(file, "MB/AREA" + std::to_string(i) + ".SQD");
    EXPECT_EQ(FindNameInAnyCase(fd, "mb", found), 0);
    EXPECT_STREQ(found, "MB");
  }
  close(fd);
}

}  // namespace
