#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/files.h"

namespace {

// Public: the tables prepare their cases through it.
class WindowsFilesTest : public ::testing::Test {
 public:
  // A fresh directory: a name left by an earlier process is passed over.
  void SetUp() override {
    char temp[MAX_PATH];
    ASSERT_NE(GetTempPathA(MAX_PATH, temp), 0u);
    static int serial = 0;
    for (int tries = 0; tries < 1000; ++tries) {
      directory = std::string(temp) + "files_test_" + std::to_string(GetCurrentProcessId()) + "_" +
                  std::to_string(++serial);
      if (CreateDirectoryA(directory.c_str(), nullptr)) return;
      ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    }
    FAIL() << "no fresh directory in " << temp;
  }
  // Read-only files would stop the removal.
  void TearDown() override {
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(directory, error))
      SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
    std::filesystem::remove_all(directory, error);
  }

  std::string PathOf(const std::string& name) const { return directory + "\\" + name; }
  void Write(const std::string& name, const std::string& bytes) const {
    HANDLE file = CreateFileA(PathOf(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << name << " " << GetLastError();
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    CloseHandle(file);
  }
  // The contents, or "(none)" when the name holds no readable file.
  std::string Read(const std::string& name) const {
    HANDLE file = CreateFileA(PathOf(name).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "(none)";
    std::string bytes;
    char buffer[256];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
      bytes.append(buffer, got);
    CloseHandle(file);
    return bytes;
  }
  DWORD Attributes(const std::string& name) const {
    return GetFileAttributesA(PathOf(name).c_str());
  }
  int Create(const std::string& name, FileHandle* file) const {
    return CreateForWriting(kCurrentDirectory, PathOf(name).c_str(), FileHandle{}, file);
  }
  int Delete(const std::string& name) const {
    std::string path = PathOf(name);
    return DeleteFileNamed(reinterpret_cast<const unsigned char*>(path.data()), path.size());
  }

  std::string directory;
};

// Whatever stood under the name before, the file written is a new one: a
// link's target and a hard link's other name keep their bytes, and what
// the system refuses is refused untouched.
TEST_F(WindowsFilesTest, CreateNeverWritesThroughAFileThatWasThere) {
  struct Case {
    const char* name;
    std::function<void(WindowsFilesTest&)> prepare;
    int error;
    std::string tempAfter;  // SQUISH.TMP's bytes after the write, or after the refusal
    bool directoryKept = false;
  };
  const Case cases[] = {
      {"no such file", [](WindowsFilesTest&) {}, 0, "new"},
      {"a stale file", [](WindowsFilesTest& t) { t.Write("SQUISH.TMP", "stale"); }, 0, "new"},
      {"a hard link to another file",
       [](WindowsFilesTest& t) {
         t.Write("other", "must stay");
         ASSERT_TRUE(
             CreateHardLinkA(t.PathOf("SQUISH.TMP").c_str(), t.PathOf("other").c_str(), nullptr));
       },
       0, "new"},
      {"the read-only attribute",
       [](WindowsFilesTest& t) {
         t.Write("SQUISH.TMP", "read-only");
         ASSERT_TRUE(SetFileAttributesA(t.PathOf("SQUISH.TMP").c_str(), FILE_ATTRIBUTE_READONLY));
       },
       ERROR_ACCESS_DENIED, "read-only"},
      {"a directory",
       [](WindowsFilesTest& t) {
         ASSERT_TRUE(CreateDirectoryA(t.PathOf("SQUISH.TMP").c_str(), nullptr));
       },
       ERROR_ACCESS_DENIED, "(none)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    c.prepare(*this);
    FileHandle file;
    ASSERT_EQ(Create("SQUISH.TMP", &file), c.error);
    if (c.error == 0) {
      const unsigned char bytes[] = {'n', 'e', 'w'};
      EXPECT_EQ(WriteBlock(file, bytes, sizeof bytes), 0);
      EXPECT_EQ(CloseFile(file), 0);
      EXPECT_EQ(Attributes("SQUISH.TMP") & FILE_ATTRIBUTE_READONLY, 0u);
    }
    EXPECT_EQ(Read("SQUISH.TMP"), c.tempAfter);
    if (Attributes("other") != INVALID_FILE_ATTRIBUTES) {
      EXPECT_EQ(Read("other"), "must stay");
    }
    EXPECT_EQ((Attributes("SQUISH.TMP") & FILE_ATTRIBUTE_DIRECTORY) != 0, c.directoryKept);
  }
}

// A symbolic link goes, never the file or directory it names. Making a link
// needs a right that not every account has, and wine does not make them.
TEST_F(WindowsFilesTest, CreateRemovesASymbolicLinkNeverItsTarget) {
  Write("target", "must stay");
  ASSERT_TRUE(CreateDirectoryA(PathOf("folder").c_str(), nullptr));
  CreateSymbolicLinkA(PathOf("SQUISH.TMP").c_str(), PathOf("target").c_str(), 0);
  CreateSymbolicLinkA(PathOf("folder.lnk").c_str(), PathOf("folder").c_str(),
                      SYMBOLIC_LINK_FLAG_DIRECTORY);
  auto isLink = [&](const char* name) {
    DWORD attributes = Attributes(name);
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  };
  if (!isLink("SQUISH.TMP") || !isLink("folder.lnk"))
    GTEST_SKIP() << "no symbolic link could be made here";
  ASSERT_TRUE(MoveFileA(PathOf("folder.lnk").c_str(), PathOf("SQUISH.TMP.dir").c_str()));

  FileHandle file;
  ASSERT_EQ(Create("SQUISH.TMP", &file), 0);
  CloseFile(file);
  EXPECT_EQ(Attributes("SQUISH.TMP") & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
  EXPECT_EQ(Read("target"), "must stay");
  ASSERT_EQ(Create("SQUISH.TMP.dir", &file), 0);
  CloseFile(file);
  EXPECT_NE(Attributes("folder") & FILE_ATTRIBUTE_DIRECTORY, 0u);
}

// Other programs may read and write an open file but neither delete nor
// move it; so a second run cannot clear a SQUISH.TMP that one holds.
TEST_F(WindowsFilesTest, OpenFilesShareReadingAndWritingButNotDeletion) {
  Write("SQUISH.CFG", "old");
  FileHandle config, temp;
  ASSERT_EQ(OpenForReading(kCurrentDirectory, PathOf("SQUISH.CFG").c_str(), &config), 0);
  ASSERT_EQ(Create("SQUISH.TMP", &temp), 0);
  for (const char* name : {"SQUISH.CFG", "SQUISH.TMP"}) {
    SCOPED_TRACE(name);
    HANDLE other = CreateFileA(PathOf(name).c_str(), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(other, INVALID_HANDLE_VALUE) << GetLastError();
    CloseHandle(other);
    EXPECT_EQ(Delete(name), ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(MoveFileA(PathOf(name).c_str(), PathOf("moved").c_str()));
  }
  FileHandle second;
  EXPECT_EQ(Create("SQUISH.TMP", &second), ERROR_SHARING_VIOLATION);
  const unsigned char bytes[] = {'n', 'e', 'w'};
  EXPECT_EQ(WriteBlock(temp, bytes, sizeof bytes), 0);
  EXPECT_EQ(SyncFile(temp), 0);
  EXPECT_EQ(CloseFile(temp), 0);
  EXPECT_EQ(CloseFile(config), 0);
  EXPECT_EQ(Read("SQUISH.TMP"), "new");
}

// SQUISH.TMP takes SQUISH.CFG's place in one move, with its hidden, system
// and archive attributes; a read-only SQUISH.CFG is never replaced, and
// that is found before anything is deleted.
TEST_F(WindowsFilesTest, ReplaceTakesThePlaceAndSparesReadOnlyFiles) {
  Write("SQUISH.TMP", "new");
  Write("SQUISH.CFG", "old");
  ASSERT_TRUE(SetFileAttributesA(PathOf("SQUISH.CFG").c_str(), FILE_ATTRIBUTE_HIDDEN));
  bool exchanged = true;
  EXPECT_EQ(ReplaceConfiguration(kCurrentDirectory, PathOf("SQUISH.TMP").c_str(),
                                 PathOf("SQUISH.CFG").c_str(), &exchanged),
            0);
  EXPECT_FALSE(exchanged);
  EXPECT_EQ(Read("SQUISH.CFG"), "new");
  EXPECT_EQ(Read("SQUISH.TMP"), "(none)");
  EXPECT_NE(Attributes("SQUISH.CFG") & FILE_ATTRIBUTE_HIDDEN, 0u);

  Write("SQUISH.TMP", "newer");
  ASSERT_TRUE(SetFileAttributesA(PathOf("SQUISH.CFG").c_str(), FILE_ATTRIBUTE_READONLY));
  FileHandle config;
  ASSERT_EQ(OpenForReading(kCurrentDirectory, PathOf("SQUISH.CFG").c_str(), &config), 0);
  EXPECT_EQ(CheckReplaceable(kCurrentDirectory, PathOf("SQUISH.CFG").c_str(), &config),
            ERROR_ALREADY_EXISTS);
  EXPECT_EQ(CloseFile(config), 0);
  EXPECT_EQ(ReplaceConfiguration(kCurrentDirectory, PathOf("SQUISH.TMP").c_str(),
                                 PathOf("SQUISH.CFG").c_str(), &exchanged),
            ERROR_ALREADY_EXISTS);
  EXPECT_EQ(Read("SQUISH.CFG"), "new");
  EXPECT_EQ(Read("SQUISH.TMP"), "newer");
  SetFileAttributesA(PathOf("SQUISH.CFG").c_str(), FILE_ATTRIBUTE_NORMAL);
}

// An on-access scanner opens a file just closed without letting it be
// moved or deleted, for a moment: the replace waits that out.
TEST_F(WindowsFilesTest, ReplaceWaitsOutAScannersHold) {
  for (const char* held : {"SQUISH.TMP", "SQUISH.CFG"}) {
    SCOPED_TRACE(held);
    Write("SQUISH.TMP", "new");
    Write("SQUISH.CFG", "old");
    HANDLE scanner =
        CreateFileA(PathOf(held).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(scanner, INVALID_HANDLE_VALUE) << GetLastError();
    std::thread release([scanner] {
      Sleep(400);
      CloseHandle(scanner);
    });
    DWORD began = GetTickCount();
    bool exchanged = true;
    EXPECT_EQ(ReplaceConfiguration(kCurrentDirectory, PathOf("SQUISH.TMP").c_str(),
                                   PathOf("SQUISH.CFG").c_str(), &exchanged),
              0);
    DWORD took = GetTickCount() - began;
    release.join();
    EXPECT_GE(took, 300u);  // it did meet the hold
    EXPECT_EQ(Read("SQUISH.CFG"), "new");
    EXPECT_EQ(Read("SQUISH.TMP"), "(none)");
  }
}

// A message tracker that reads SQUISH.CFG without letting it be deleted
// would refuse the replace: that is found while nothing is deleted, and
// the pass's own handle still reads the file afterwards. Let go in time,
// the hold is waited out.
TEST_F(WindowsFilesTest, CheckReplaceableFindsAnotherProgramsHold) {
  Write("SQUISH.CFG", "old");
  struct Case {
    const char* name;
    DWORD holdMilliseconds;
    int error;
  } cases[] = {{"held for good", 6000, ERROR_SHARING_VIOLATION}, {"held a moment", 300, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileHandle config;
    ASSERT_EQ(OpenForReading(kCurrentDirectory, PathOf("SQUISH.CFG").c_str(), &config), 0);
    HANDLE tracker =
        CreateFileA(PathOf("SQUISH.CFG").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(tracker, INVALID_HANDLE_VALUE) << GetLastError();
    std::thread release([tracker, &c] {
      Sleep(c.holdMilliseconds);
      CloseHandle(tracker);
    });
    EXPECT_EQ(CheckReplaceable(kCurrentDirectory, PathOf("SQUISH.CFG").c_str(), &config), c.error);
    unsigned char buffer[8] = {};
    std::size_t got = 0;
    EXPECT_EQ(ReadBlock(config, buffer, sizeof buffer, &got), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), got), "old");
    EXPECT_EQ(CloseFile(config), 0);
    release.join();
  }
}

TEST_F(WindowsFilesTest, OpenAndDeleteRefuseWhatTheyMustNotTouch) {
  Write("a", "shorter name");
  Write("plain", "x");
  Write("locked", "x");
  ASSERT_TRUE(SetFileAttributesA(PathOf("locked").c_str(), FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(CreateDirectoryA(PathOf("dir").c_str(), nullptr));
  FileHandle file;
  EXPECT_EQ(OpenForReading(kCurrentDirectory, PathOf("missing").c_str(), &file),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(OpenForReading(kCurrentDirectory, PathOf("dir").c_str(), &file), ERROR_ACCESS_DENIED);

  std::string withZero = PathOf("a") + std::string(1, '\0') + "b";
  EXPECT_EQ(
      DeleteFileNamed(reinterpret_cast<const unsigned char*>(withZero.data()), withZero.size()),
      ERROR_INVALID_NAME);
  EXPECT_EQ(Read("a"), "shorter name");
  EXPECT_EQ(Delete("locked"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(Read("locked"), "x");
  EXPECT_EQ(Delete("plain"), 0);
  EXPECT_EQ(Delete("plain"), ERROR_FILE_NOT_FOUND);
  // Past the longest name the system takes (32767 units, "\\?\" and the end apart).
  EXPECT_EQ(Delete(std::string(32767 - 1 - 8 + 1, 'n')), ERROR_FILENAME_EXCED_RANGE);
}

// Names longer than MAX_PATH, as a message base's path or a deep directory
// gives them: every call of the file layer takes them.
TEST_F(WindowsFilesTest, NamesLongerThanMaxPathAreTaken) {
  std::string deep = directory;
  std::vector<std::wstring> made;  // with the prefix the test itself needs
  for (char level = 'a'; level < 'd'; ++level) {
    deep += "\\" + std::string(100, level);
    made.push_back(L"\\\\?\\" + std::wstring(deep.begin(), deep.end()));
    ASSERT_TRUE(CreateDirectoryW(made.back().c_str(), nullptr)) << GetLastError();
  }
  ASSERT_GT(deep.size() + sizeof "\\SQUISH.CFG", static_cast<std::size_t>(MAX_PATH));
  const std::string config = deep + "\\SQUISH.CFG", temp = deep + "\\SQUISH.TMP";
  const std::string renamed = deep + "\\SQUISH.NEW";
  std::wstring wideConfig(config.begin(), config.end());
  HANDLE handle = CreateFileW((L"\\\\?\\" + wideConfig).c_str(), GENERIC_WRITE, 0, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE) << GetLastError();
  CloseHandle(handle);

  FileHandle model, created;
  EXPECT_EQ(OpenForReading(kCurrentDirectory, config.c_str(), &model), 0);
  FileIdentity identity;
  EXPECT_EQ(IdentifyName(kCurrentDirectory, config.c_str(), &identity), 0);
  EXPECT_TRUE(identity.exists);
  EXPECT_EQ(CreateForWriting(kCurrentDirectory, temp.c_str(), model, &created), 0);
  const unsigned char bytes[] = "new";
  EXPECT_EQ(WriteBlock(created, bytes, 3), 0);
  EXPECT_EQ(CloseFile(created), 0);
  EXPECT_EQ(CloseFile(model), 0);
  bool exchanged = true;
  std::wstring wideRenamed(renamed.begin(), renamed.end());
  handle = CreateFileW((L"\\\\?\\" + wideRenamed).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE) << GetLastError();
  CloseHandle(handle);
  EXPECT_EQ(ReplaceConfiguration(kCurrentDirectory, temp.c_str(), renamed.c_str(), &exchanged), 0);
  EXPECT_FALSE(exchanged);
  EXPECT_EQ(IdentifyName(kCurrentDirectory, renamed.c_str(), &identity), 0);
  EXPECT_EQ(identity.size, 3u);
  ConfigurationNames names;
  ASSERT_EQ(FindConfiguration(config.c_str(), temp.c_str(), &names), 0);
  EXPECT_EQ(LockDirectory(names), 0);
  for (const std::string& name : {config, renamed}) {
    EXPECT_EQ(DeleteFileNamed(reinterpret_cast<const unsigned char*>(name.data()), name.size()), 0)
        << name;
  }
  for (auto level = made.rbegin(); level != made.rend(); ++level)
    EXPECT_TRUE(RemoveDirectoryW(level->c_str())) << GetLastError();  // TearDown stops at MAX_PATH
}

// Reading again at an offset leaves the sequential reads where they were.
TEST_F(WindowsFilesTest, ReadBlockAtKeepsThePlaceOfTheNextRead) {
  Write("SQUISH.CFG", "0123456789");
  FileHandle file;
  ASSERT_EQ(OpenForReading(kCurrentDirectory, PathOf("SQUISH.CFG").c_str(), &file), 0);
  unsigned char buffer[16] = {};
  std::size_t got = 0;
  ASSERT_EQ(ReadBlock(file, buffer, 4, &got), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), got), "0123");
  ASSERT_EQ(ReadBlockAt(file, 2, buffer, 3), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 3), "234");
  EXPECT_EQ(ReadBlockAt(file, 8, buffer, 3), ERROR_HANDLE_EOF);  // past the end
  ASSERT_EQ(ReadBlock(file, buffer, sizeof buffer, &got), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), got), "456789");
  ASSERT_EQ(ReadBlock(file, buffer, sizeof buffer, &got), 0);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(CloseFile(file), 0);
}

}  // namespace
