// The command line of the built program: what it prints where, its exit
// code, and that nothing but the dialogue ever touches SQUISH.CFG.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "program_checks.h"
#include "terminal_session.h"

namespace {

const char* const kBinary = TAGDROP_BINARY;
const std::string kConfig =
    "EchoArea FIDO.TEST msgbase/fidotest -$\r\n"
    "EchoArea SYSOP msgbase/sysop\r\n";
// Would drop FIDO.TEST and end, if the dialogue ran.
const std::string kAnswers = "FIDO.TEST\n\n";

// Runs the program in Work with the arguments, and Input on its standard input.
PipedRun RunProgram(const ScratchDirectory& work, const std::vector<std::string>& arguments,
                    const std::string& input) {
  PipedOptions options;
  options.arguments = arguments;
  return RunWithPipes(kBinary, work.Path(), input, options);
}

// Lines as the program writes them through the C library: on Windows its
// text mode ends each line with CR LF.
std::string Lines(const std::string& text) {
  if (!RunsWindowsBuild()) return text;
  std::string lines;
  for (char c : text) lines += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return lines;
}

std::string Printable(const std::vector<std::string>& arguments) {
  std::string text;
  for (const std::string& argument : arguments) text += "[" + argument + "] ";
  return text;
}

enum class Refusal { kUnknown, kUnexpected, kNotATag };

// Standard error when Refused is not taken: an unknown option, one in the
// wrong place, or what no answer could be.
std::string RefusalOf(const std::string& refused, Refusal why = Refusal::kUnknown) {
  const char* const heads[] = {"unknown argument '", "unexpected argument '",
                               "not a tag (empty, or more than one line) '"};
  return std::string("tagdrop: ") + heads[static_cast<int>(why)] + refused +
         "'; see 'tagdrop --help'\n";
}

struct Case {
  std::vector<std::string> arguments;
  int exitCode;
  std::string output;                    // exactly, unless outputHolds is set
  std::vector<std::string> outputHolds;  // texts the output must hold instead
  std::string error;
  const char* posixOnly = nullptr;  // why the case does not apply to Windows
};

const std::vector<std::string> kHelpHolds = {
    "Usage: tagdrop [-n] [--] [TAG...]\n", "-n, --dry-run", "tagdrop --help | --version\n",
    "SQUISH.CFG in the current directory", "Backspace", "Esc", "126 characters", "Exit status:",
    // the statuses the cases below end with
    "  0  the empty answer, or the last TAG, ended it", "  1  --help or --version could not write",
    "  2  an unknown option, or an empty TAG", "Runtime error N at A TID=1."};

const Case kCases[] = {
    {{"--version"}, 0, "TAGDROP 1.00.01\n", {}, ""},
    {{"--help"}, 0, "", kHelpHolds, ""},
    {{"--verbose"}, 2, "", {}, RefusalOf("--verbose")},
    {{"-h"}, 2, "", {}, RefusalOf("-h")},
    {{"--HELP"}, 2, "", {}, RefusalOf("--HELP")},
    {{"--help=yes"}, 2, "", {}, RefusalOf("--help=yes")},
    {{"-"}, 2, "", {}, RefusalOf("-")},
    {{"-nn"}, 2, "", {}, RefusalOf("-nn")},
    {{"--dry-run=yes"}, 2, "", {}, RefusalOf("--dry-run=yes")},
    {{"--two words~"}, 2, "", {}, RefusalOf("--two words~")},
    {{""}, 2, "", {}, RefusalOf("", Refusal::kNotATag)},
    {{"FIDO.TEST", ""}, 2, "", {}, RefusalOf("", Refusal::kNotATag)},
    {{"FIDO.TEST\nSYSOP"}, 2, "", {}, RefusalOf("FIDO.TEST\\x0ASYSOP", Refusal::kNotATag)},
    {{"FIDO.TEST\r"}, 2, "", {}, RefusalOf("FIDO.TEST\\x0D", Refusal::kNotATag)},
    {{"--help", "--version"}, 2, "", {}, RefusalOf("--version", Refusal::kUnexpected)},
    {{"--version", "FIDO.TEST"}, 2, "", {}, RefusalOf("FIDO.TEST", Refusal::kUnexpected)},
    // An option refused anywhere before "--" stops the tags before it too.
    {{"FIDO.TEST", "--help"}, 2, "", {}, RefusalOf("--help")},
    {{"FIDO.TEST", "-x"}, 2, "", {}, RefusalOf("-x")},
    {{"-n", "FIDO.TEST", "--bogus", "--", "-x"}, 2, "", {}, RefusalOf("--bogus")},
    // No byte of an argument reaches the terminal raw.
    {{"-\x1b[31m\\\x7f\xd0\x9f"}, 2, "", {}, RefusalOf("-\\x1B[31m\\\\\\x7F\\xD0\\x9F")},
};

TEST(Arguments, AnswerWithoutTouchingAnyFile) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(Printable(c.arguments));
    // Named by its refusal, which shows the argument escaped.
    if (SkippedAsPosixOnly(c.error.substr(0, c.error.find('\n')), c.posixOnly)) continue;
    ScratchDirectory work;
    ASSERT_TRUE(work.Write("SQUISH.CFG", kConfig));
    ASSERT_TRUE(work.Write("msgbase/fidotest.sqd", "base"));
    PipedRun run = RunProgram(work, c.arguments, kAnswers);
    EXPECT_EQ(run.status.code, c.exitCode);
    EXPECT_EQ(run.status.signal, 0);
    if (c.outputHolds.empty()) {
      EXPECT_EQ(run.output, Lines(c.output));
    } else {
      for (const std::string& text : c.outputHolds)
        EXPECT_NE(run.output.find(Lines(text)), std::string::npos) << text << "\n" << run.output;
    }
    EXPECT_EQ(run.error, Lines(c.error));
    std::string config;
    ASSERT_TRUE(work.Read("SQUISH.CFG", &config));
    EXPECT_EQ(config, kConfig);
    EXPECT_FALSE(work.Exists("SQUISH.TMP"));
    EXPECT_TRUE(work.Exists("msgbase/fidotest.sqd"));
  }
}

// A huge argument is cut in the refusal, which stays one line of bounded
// size and still points to --help.
TEST(Arguments, HugeArgumentIsCutNotThePointerToHelp) {
  ScratchDirectory work;
  ASSERT_TRUE(work.Write("SQUISH.CFG", kConfig));
  // A Windows command line holds at most 32767 characters, the program's
  // name included.
  const std::size_t length = RunsWindowsBuild() ? 30000 : 100000;
  PipedRun run = RunProgram(work, {"-" + std::string(length, 'x')}, "");
  EXPECT_EQ(run.status.code, 2);
  EXPECT_TRUE(run.error.starts_with("tagdrop: unknown argument '-xxxxxxxxx")) << run.error;
  EXPECT_TRUE(run.error.ends_with(Lines("xxx...'; see 'tagdrop --help'\n"))) << run.error;
  EXPECT_LE(run.error.size(), 512u);
  EXPECT_EQ(run.error.find('\n'), run.error.size() - 1);
}

// Where the cut begins: the longest argument shown whole, and one byte
// more, cut with its pointer to help in the line's last bytes.
TEST(Arguments, ALongArgumentIsShownWholeUpToTheRoomLeft) {
  ScratchDirectory work;
  ASSERT_TRUE(work.Write("SQUISH.CFG", kConfig));
  const std::string longest = "-" + std::string(456, 'x');
  EXPECT_EQ(RunProgram(work, {longest}, "").error, Lines(RefusalOf(longest)));
  EXPECT_EQ(RunProgram(work, {longest + "y"}, "").error, Lines(RefusalOf(longest + "...")));
}

// Without an argument the dialogue runs as before: the same answers drop
// the area. So the table above tells a refusal from a dialogue.
TEST(Arguments, NoArgumentRunsTheDialogue) {
  ScratchDirectory work;
  ASSERT_TRUE(work.Write("SQUISH.CFG", kConfig));
  ASSERT_TRUE(work.Write("msgbase/fidotest.sqd", "base"));
  PipedRun run = RunProgram(work, {}, kAnswers);
  EXPECT_EQ(run.status.code, 0);
  EXPECT_NE(run.output.find("Delete area : FIDO.TEST [msgbase/fidotest]"), std::string::npos)
      << run.output;
  EXPECT_EQ(run.error, "");
  std::string config;
  ASSERT_TRUE(work.Read("SQUISH.CFG", &config));
  EXPECT_EQ(config, "EchoArea SYSOP msgbase/sysop\r\n");
  EXPECT_FALSE(work.Exists("msgbase/fidotest.sqd"));
}

// The version answered and the one in the banner are the same, and the
// usage fits an 80-column terminal.
TEST(Arguments, VersionMatchesBannerAndHelpFitsTheTerminal) {
  ScratchDirectory work;
  ASSERT_TRUE(work.Write("SQUISH.CFG", kConfig));
  PipedRun dialogue = RunProgram(work, {}, "\n");
  size_t open = dialogue.output.find("TAGDROP [");
  size_t close = dialogue.output.find(']', open);
  ASSERT_NE(open, std::string::npos) << dialogue.output;
  ASSERT_NE(close, std::string::npos) << dialogue.output;
  std::string bannerVersion = dialogue.output.substr(open + 9, close - open - 9);
  EXPECT_EQ(RunProgram(work, {"--version"}, "").output, Lines("TAGDROP " + bannerVersion + "\n"));

  std::istringstream help(RunProgram(work, {"--help"}, "").output);
  int lines = 0;
  for (std::string line; std::getline(help, line); ++lines) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    EXPECT_LE(line.size(), 79u) << line;
  }
  EXPECT_GT(lines, 10);
}

// An answer that cannot be written is a failure, said on standard error
// with the write's own error: standard output on a full disk (/dev/full),
// or a file sealed against writing (EPERM).
TEST(Arguments, AnAnswerThatCannotBeWrittenFails) {
  if (RunsWindowsBuild()) GTEST_SKIP() << "POSIX only: /dev/full";
  // The shell that redirects runs itself, and the program as TAGDROP_RUN
  // says (another build of it).
  const std::vector<std::string> program = ProgramCommand(kBinary);
  const char* run = std::getenv("TAGDROP_RUN");
  const std::string runBefore = run != nullptr ? run : "";
  unsetenv("TAGDROP_RUN");
  const int sealed = memfd_create("sealed", MFD_ALLOW_SEALING | MFD_CLOEXEC);
  ASSERT_GE(sealed, 0);
  ASSERT_EQ(fcntl(sealed, F_ADD_SEALS, F_SEAL_WRITE), 0);
  const std::string sealedName =
      "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(sealed);
  const struct {
    const char* request;
    std::string output;
    int error;
  } cases[] = {{"--version", "/dev/full", ENOSPC},
               {"--help", "/dev/full", ENOSPC},
               {"--version", sealedName, EPERM}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.request) + " > " + c.output);
    ScratchDirectory work;
    ASSERT_TRUE(work.Write("SQUISH.CFG", kConfig));
    PipedOptions options;
    options.arguments = {"-c", "exec \"$@\" >" + c.output, "sh"};
    options.arguments.insert(options.arguments.end(), program.begin(), program.end());
    options.arguments.push_back(c.request);
    PipedRun result = RunWithPipes("/bin/sh", work.Path(), "", options);
    EXPECT_EQ(result.status.signal, 0);
    EXPECT_EQ(result.status.code, 1);
    EXPECT_EQ(result.error, "tagdrop: write error: " + std::string(std::strerror(c.error)) + "\n");
    std::string config;
    ASSERT_TRUE(work.Read("SQUISH.CFG", &config));
    EXPECT_EQ(config, kConfig);
  }
  close(sealed);
  if (run != nullptr) setenv("TAGDROP_RUN", runBefore.c_str(), 1);
}

// Error numbers, interrupts and what read-only means differ by platform:
// the usage speaks of the one it runs on, never of the other.
TEST(Arguments, HelpSpeaksOfThePlatformItRunsOn) {
  struct Words {
    const char* posix;
    const char* windows;
  };
  const Words words[] = {
      {"an errno value", "a GetLastError code"},
      {"SIGTERM", "Ctrl-Break"},
      {"no write permission bit", "the read-only attribute"},
  };
  ScratchDirectory work;
  const std::string help = RunProgram(work, {"--help"}, "").output;
  for (const Words& w : words) {
    const std::string here = RunsWindowsBuild() ? w.windows : w.posix;
    const std::string other = RunsWindowsBuild() ? w.posix : w.windows;
    EXPECT_NE(help.find(here), std::string::npos) << here << "\n" << help;
    EXPECT_EQ(help.find(other), std::string::npos) << other << "\n" << help;
  }
}

}  // namespace
