// What only the Windows build has to show, run under wine: the name
// SQUISH.TMP cleared without writing through whatever stood there, and the
// console's own attribute put back after Ctrl-C. Each case skips with its
// reason when the program under test is not the Windows build.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "terminal_session.h"

namespace {

const char* const kBinary = TAGDROP_BINARY;  // or the command in TAGDROP_RUN
const std::string kConfig = "EchoArea GONE msgs/gone\r\nEchoArea KEEP keep\r\n";
const std::string kKept = "EchoArea KEEP keep\r\n";

#define SKIP_UNLESS_WINDOWS_BUILD() \
  if (!RunsWindowsBuild()) GTEST_SKIP() << "Windows build only: TAGDROP_RUN names no .exe"

std::string Contents(const ScratchDirectory& dir, const std::string& name) {
  std::string bytes;
  if (!dir.Read(name, &bytes)) return "(none)";
  return bytes;
}

// A name as a later look finds it: a link by its target, a directory as
// such, a file by its bytes and mode.
std::string Snapshot(const ScratchDirectory& dir, const std::string& name) {
  std::error_code error;
  const std::string path = dir.PathOf(name);
  if (std::filesystem::is_symlink(path, error))
    return "link to " + std::filesystem::read_symlink(path, error).string();
  if (std::filesystem::is_directory(path, error)) return "directory";
  return Contents(dir, name) + " mode " + std::to_string(dir.Mode(name));
}

// Every name under the directory with its snapshot, links not followed.
std::string Tree(const ScratchDirectory& dir) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.Path(), error))
    names.push_back(std::filesystem::relative(entry.path(), dir.Path(), error).string());
  std::sort(names.begin(), names.end());
  std::string tree;
  for (const std::string& name : names) tree += name + ": " + Snapshot(dir, name) + "\n";
  return tree;
}

bool Link(const ScratchDirectory& dir, const std::string& target, const std::string& name) {
  return ::link(dir.PathOf(target).c_str(), dir.PathOf(name).c_str()) == 0;
}

bool SymbolicLink(const ScratchDirectory& dir, const std::string& target, const std::string& name) {
  std::error_code error;
  std::filesystem::create_symlink(target, dir.PathOf(name), error);
  return !error;
}

// Sets the read-only attribute as a Windows user would, with wine's own
// attrib command.
bool SetReadOnlyAttribute(const ScratchDirectory& dir, const std::string& name) {
  const std::string wine = ProgramCommand(kBinary).front();
  const std::string command = "cd '" + dir.Path() + "' && '" + wine + "' attrib +r " + name;
  return std::system(command.c_str()) == 0;
}

// A file left in SQUISH.TMP's place is removed, and so is a hard link: the
// file it shares its data with keeps every byte and its mode, and the pass
// goes on.
TEST(WindowsTempFile, AFileOrHardLinkInItsPlaceIsRemovedNeverWrittenThrough) {
  SKIP_UNLESS_WINDOWS_BUILD();
  struct Case {
    const char* name;
    std::function<bool(const ScratchDirectory&)> prepare;
  };
  const Case cases[] = {
      {"a hard link to another file",
       [](const ScratchDirectory& dir) { return Link(dir, "other", "SQUISH.TMP"); }},
      {"a file left by an earlier run",
       [](const ScratchDirectory& dir) { return dir.Write("SQUISH.TMP", "stale\r\n"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory dir;
    ASSERT_TRUE(dir.Write("SQUISH.CFG", kConfig));
    ASSERT_TRUE(dir.Write("other", "must stay\r\n", 0640));
    ASSERT_TRUE(dir.Write("msgs/gone.sqd", "base"));
    ASSERT_TRUE(c.prepare(dir));
    const std::string otherBefore = Snapshot(dir, "other");

    PipedRun run = RunWithPipes(kBinary, dir.Path(), "gone\n");

    EXPECT_EQ(run.status.code, 0) << run.output << run.error;
    EXPECT_EQ(run.error, "");
    EXPECT_NE(run.output.find("Delete area : GONE [msgs/gone]"), std::string::npos) << run.output;
    EXPECT_EQ(Contents(dir, "SQUISH.CFG"), kKept);
    EXPECT_FALSE(dir.Exists("SQUISH.TMP"));
    EXPECT_FALSE(dir.Exists("msgs/gone.sqd"));
    EXPECT_EQ(Snapshot(dir, "other"), otherBefore);
  }
}

// What the name cannot be freed of stops the program before its prompt
// with the report at the create's place; nothing is changed.
TEST(WindowsTempFile, WhatCannotBeClearedStopsBeforeThePrompt) {
  SKIP_UNLESS_WINDOWS_BUILD();
  struct Case {
    const char* name;
    std::function<bool(const ScratchDirectory&)> prepare;
    int error;  // a GetLastError code
  };
  const Case cases[] = {
      {"the read-only attribute, set by attrib +r",
       [](const ScratchDirectory& dir) {
         return dir.Write("SQUISH.TMP", "read-only\r\n") && SetReadOnlyAttribute(dir, "SQUISH.TMP");
       },
       5},  // ERROR_ACCESS_DENIED
      {"a directory",
       [](const ScratchDirectory& dir) { return dir.Write("SQUISH.TMP/inside", "kept"); }, 5},
      // Wine shows a POSIX symbolic link as the file it names, and deletes
      // that file for it; the name leads to another file, so it is refused.
      {"a symbolic link to another file",
       [](const ScratchDirectory& dir) {
         return dir.Write("other", "must stay\r\n") && SymbolicLink(dir, "other", "SQUISH.TMP");
       },
       5},
      // Wine shows a POSIX link to a directory as the directory itself, with
      // no link tag; removing it would remove the directory.
      {"a symbolic link to a directory",
       [](const ScratchDirectory& dir) {
         return dir.Write("folder/inside", "kept") && SymbolicLink(dir, "folder", "SQUISH.TMP");
       },
       5},
      // Wine shows a dangling POSIX link as no file at all, yet it holds the
      // name: the create of a new file finds it there.
      {"a symbolic link to nothing",
       [](const ScratchDirectory& dir) { return SymbolicLink(dir, "nowhere", "SQUISH.TMP"); },
       80},  // ERROR_FILE_EXISTS
      // The open SQUISH.CFG shares no deletion, and this is the same file.
      {"a hard link to SQUISH.CFG itself",
       [](const ScratchDirectory& dir) { return Link(dir, "SQUISH.CFG", "SQUISH.TMP"); },
       32},  // ERROR_SHARING_VIOLATION
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory dir;
    ASSERT_TRUE(dir.Write("SQUISH.CFG", kConfig));
    ASSERT_TRUE(dir.Write("msgs/gone.sqd", "base"));
    ASSERT_TRUE(c.prepare(dir));
    const std::string before = Tree(dir);

    PipedRun run = RunWithPipes(kBinary, dir.Path(), "gone\n");

    EXPECT_EQ(run.status.code, c.error) << run.output;
    EXPECT_EQ(run.error, "Runtime error " + std::to_string(c.error) + " at 00000101 TID=1.\r\n");
    EXPECT_EQ(run.output.find("Enter area"), std::string::npos) << run.output;
    EXPECT_EQ(Tree(dir), before);  // every name, link and byte as it was
  }
}

// The console probe scripts/test-windows builds, or nullptr.
const char* ConsoleProbe() {
  const char* probe = std::getenv("TAGDROP_CONSOLE_PROBE");
  return probe != nullptr && *probe != '\0' ? probe : nullptr;
}
const char* const kNoConsoleProbe =
    "TAGDROP_CONSOLE_PROBE names no console_attribute.exe (scripts/test-windows builds it)";

// While it lives, TAGDROP_RUN runs the program under the console probe,
// which reports the console's attribute before and after it.
class UnderConsoleProbe {
 public:
  explicit UnderConsoleProbe(const std::string& probe) {
    const char* run = std::getenv("TAGDROP_RUN");
    saved_ = run != nullptr ? run : "";
    std::vector<std::string> words = ProgramCommand(kBinary);
    std::string command;
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (i + 1 == words.size()) command += probe + " ";
      command += words[i] + (i + 1 < words.size() ? " " : "");
    }
    setenv("TAGDROP_RUN", command.c_str(), 1);
  }
  ~UnderConsoleProbe() { setenv("TAGDROP_RUN", saved_.c_str(), 1); }
  UnderConsoleProbe(const UnderConsoleProbe&) = delete;
  UnderConsoleProbe& operator=(const UnderConsoleProbe&) = delete;

 private:
  std::string saved_;
};

// Ctrl-C ends the program, and the console keeps no colour of it: the
// attribute a program run next finds is the one the console had, also when
// Ctrl-C falls while a pass writes its coloured lines (20,000 report
// lines: the removed areas' room holds 1,024 at a time, so the answer is
// carried out in rounds, each replacing SQUISH.CFG before it reports).
TEST(WindowsInterrupt, CtrlCLeavesTheConsolesOwnAttribute) {
  SKIP_UNLESS_WINDOWS_BUILD();
  const char* probe = ConsoleProbe();
  if (probe == nullptr) GTEST_SKIP() << kNoConsoleProbe;
  struct Case {
    const char* name;
    std::string config;
    std::string keys;        // before Ctrl-C
    std::string shownFirst;  // the start of a row shown before Ctrl-C is sent
    int whiteColumn;         // a cell of that row in white: a colour to put back
    int runs;                // a race is not met every time
  };
  std::string longPass;
  for (int i = 0; i < 20000; ++i) longPass += "EchoArea TAG path" + std::to_string(i) + "\r\n";
  const Case cases[] = {
      {"at the prompt, after typing in white", kConfig, "abc",
       "Enter area name [enter - exit] : abc", 33, 1},
      {"while a pass writes its report lines", longPass, "tag\r", "Delete area : TAG [path", 1, 4},
  };
  UnderConsoleProbe underProbe(probe);
  for (const Case& c : cases)
    for (int run = 1; run <= c.runs; ++run) {
      SCOPED_TRACE(std::string(c.name) + ", run " + std::to_string(run));
      ScratchDirectory dir;
      ASSERT_TRUE(dir.Write("SQUISH.CFG", c.config));
      SessionOptions wide;
      wide.columns = 200;  // the probe's line stays on one row
      TerminalSession terminal(kBinary, dir.Path(), wide);
      ASSERT_TRUE(terminal.Start());
      ASSERT_TRUE(terminal.WaitForText("Enter area name [enter - exit] :")) << terminal.Screen();
      // wine's console leaves its line mode when the program first reads keys
      ASSERT_TRUE(terminal.WaitUntil([&] { return (terminal.Mode().c_lflag & ICANON) == 0; }))
          << terminal.Screen();
      terminal.Send(c.keys);
      ASSERT_TRUE(terminal.WaitForText(c.shownFirst)) << terminal.Screen();
      int row = 0;
      while (row < 24 && terminal.Row(row).find(c.shownFirst) != 0) ++row;
      ASSERT_EQ(terminal.Foreground(row, c.whiteColumn), 15) << terminal.Screen();
      terminal.Send("\x03");
      ASSERT_TRUE(terminal.WaitForText(", exit ", 30000)) << terminal.Screen();
      ASSERT_TRUE(terminal.WaitForExit()) << terminal.Screen();

      const std::string screen = terminal.Screen();
      const std::size_t at = screen.find("attribute before ");
      ASSERT_NE(at, std::string::npos) << screen;
      unsigned before = 0, after = 0;
      ASSERT_EQ(std::sscanf(screen.c_str() + at, "attribute before %x after %x", &before, &after),
                2)
          << screen.substr(at);
      EXPECT_EQ(after, before) << screen.substr(at);
      EXPECT_EQ(screen.find("Exit."), std::string::npos);
      EXPECT_EQ(terminal.StandardError(), "");
      // Report lines come once SQUISH.CFG no longer names their areas:
      // it is the old one, or has lost a whole round of the tag's lines.
      const std::string now = Contents(dir, "SQUISH.CFG");
      EXPECT_TRUE(c.config.ends_with(now) && (now.size() == c.config.size() ||
                                              c.config[c.config.size() - now.size() - 1] == '\n'))
          << now.substr(0, 200);
    }
}

// The colours the console has decide the program's: under color F0 its
// text keeps the bright white background (bit 7 kept) and takes the
// colours of a light one, the prompt blue and the answer black; under
// NO_COLOR the console's own colours throughout. Either way the console's
// attribute is the same after the program as before.
TEST(WindowsColors, FollowTheConsolesBackgroundAndNoColor) {
  SKIP_UNLESS_WINDOWS_BUILD();
  const char* probe = ConsoleProbe();
  if (probe == nullptr) GTEST_SKIP() << kNoConsoleProbe;
  struct Case {
    const char* name;
    std::string attribute;  // given to the console first; empty: its own, 07
    std::vector<std::string> environment;
    int prompt, answer, background;
  };
  const Case cases[] = {
      {"color F0", "F0", {}, 1, 0, 15},
      {"NO_COLOR", "", {"NO_COLOR=1"}, kDefaultColor, kDefaultColor, kDefaultColor},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UnderConsoleProbe underProbe(std::string(probe) +
                                 (c.attribute.empty() ? "" : " -a " + c.attribute));
    ScratchDirectory dir;
    ASSERT_TRUE(dir.Write("SQUISH.CFG", kConfig));
    SessionOptions options;
    options.columns = 200;  // the probe's line stays on one row
    options.environment = c.environment;
    TerminalSession terminal(kBinary, dir.Path(), options);
    ASSERT_TRUE(terminal.Start());
    ASSERT_TRUE(terminal.WaitForText("Enter area name [enter - exit] :")) << terminal.Screen();
    ASSERT_TRUE(terminal.WaitUntil([&] { return (terminal.Mode().c_lflag & ICANON) == 0; }));
    terminal.Send("ab");
    ASSERT_TRUE(terminal.WaitForText("Enter area name [enter - exit] : ab")) << terminal.Screen();
    int row = 0;
    while (row < 24 && terminal.Row(row).find("Enter area name") != 0) ++row;
    EXPECT_EQ(terminal.Foreground(row, 0), c.prompt) << terminal.Screen();
    EXPECT_EQ(terminal.Foreground(row, 33), c.answer);
    EXPECT_EQ(terminal.Background(row, 0), c.background);
    EXPECT_EQ(terminal.Background(row, 33), c.background);
    terminal.Send("\x7f\x7f\r");
    ASSERT_TRUE(terminal.WaitForText(", exit ", 30000)) << terminal.Screen();
    ASSERT_TRUE(terminal.WaitForExit()) << terminal.Screen();
    const std::string screen = terminal.Screen();
    const std::size_t at = screen.find("attribute before ");
    ASSERT_NE(at, std::string::npos) << screen;
    unsigned before = 0, after = 0;
    ASSERT_EQ(std::sscanf(screen.c_str() + at, "attribute before %x after %x", &before, &after), 2);
    EXPECT_EQ(after, before) << screen.substr(at);
    if (!c.attribute.empty()) {
      EXPECT_EQ(before, std::stoul(c.attribute, nullptr, 16));
    }
  }
}

// Characters the console composes with Alt (Alt and the numeric keypad,
// a pasted character with no key of its own) come on the release of Alt:
// typed ahead so, they are the answer, and the area they name goes.
TEST(WindowsKeys, ACharacterOnTheReleaseOfAltIsTaken) {
  SKIP_UNLESS_WINDOWS_BUILD();
  const char* probe = ConsoleProbe();
  if (probe == nullptr) GTEST_SKIP() << kNoConsoleProbe;
  UnderConsoleProbe underProbe(std::string(probe) + " -k gone");
  ScratchDirectory dir;
  ASSERT_TRUE(dir.Write("SQUISH.CFG", kConfig));
  ASSERT_TRUE(dir.Write("msgs/gone.sqd", "base"));
  SessionOptions wide;
  wide.columns = 200;
  TerminalSession terminal(kBinary, dir.Path(), wide);
  ASSERT_TRUE(terminal.Start());
  ASSERT_TRUE(terminal.WaitForText("Delete area : GONE [msgs/gone]")) << terminal.Screen();
  ASSERT_TRUE(terminal.WaitUntil([&] { return (terminal.Mode().c_lflag & ICANON) == 0; }));
  terminal.Send("\r");
  ASSERT_TRUE(terminal.WaitForText(", exit 0", 30000)) << terminal.Screen();
  ASSERT_TRUE(terminal.WaitForExit()) << terminal.Screen();
  EXPECT_EQ(Contents(dir, "SQUISH.CFG"), kKept);
  EXPECT_FALSE(dir.Exists("msgs/gone.sqd"));
}

}  // namespace
