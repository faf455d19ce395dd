// What a person sees when running tagdrop in a terminal, and what is left on
// disk afterwards. The screen is read through libvterm, cell by cell.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "program_checks.h"
#include "terminal_session.h"

namespace {

const char* const kBinary = TAGDROP_BINARY;  // or the command in TAGDROP_RUN
const std::string kPrompt = "Enter area name [enter - exit] : ";
const int kPromptWidth = 33;
const std::string kBaseExtensions[] = {".sqd", ".sqi", ".sql", ".sqp"};

// The prompt row as the screen shows it; the blank that ends the prompt
// is not told apart from an empty cell.
std::string PromptRow(const std::string& answer = "") {
  std::string row = kPrompt + answer;
  row.erase(row.find_last_not_of(' ') + 1);
  return row;
}

// The colour a cell shows for a palette number. Wine draws the console's
// default attribute, 7 on black, in the terminal's own default colours, so
// under wine light grey reads as the default colour; every other colour
// arrives as itself.
int ShownColor(int paletteColor) {
  if (RunsWindowsBuild() && paletteColor == 7) return kDefaultColor;
  return paletteColor;
}

// Colour masks have one letter per cell, by the program's colour number:
// g light grey (7), b light blue (9), w white (15), r red (4), R light red
// (12), '.' a cell never coloured. libvterm gives no colour answer: its
// screen counts as dark, where every colour is the program's own. Blanks
// in a mask only group the letters as the text's words fall.
int ExpectedColorOf(char letter) {
  switch (letter) {
    case 'g':
      return ShownColor(7);
    case 'b':
      return ShownColor(9);
    case 'w':
      return ShownColor(15);
    case 'r':
      return ShownColor(4);
    case 'R':
      return ShownColor(12);
  }
  return kDefaultColor;
}

// What differs by platform: POSIX errno values, Windows GetLastError codes.
struct PerPlatform {
  int posix;
  int windows;
  int Here() const { return RunsWindowsBuild() ? windows : posix; }
};

void ExpectRow(const TerminalSession& terminal, int row, const std::string& text,
               const std::string& colors, int firstColumn = 0) {
  SCOPED_TRACE("row " + std::to_string(row) + " \"" + text + "\"");
  EXPECT_EQ(terminal.Row(row), text) << terminal.Screen();
  int column = firstColumn;
  for (char letter : colors) {
    if (letter == ' ') continue;
    EXPECT_EQ(terminal.Foreground(row, column), ExpectedColorOf(letter)) << "column " << column;
    ++column;
  }
}

void ExpectCursor(const TerminalSession& terminal, int row, int column) {
  VTermPos cursor = terminal.Cursor();
  EXPECT_EQ(cursor.row, row) << terminal.Screen();
  EXPECT_EQ(cursor.col, column);
}

void ExpectExitCode(const TerminalSession& terminal, int code) {
  EXPECT_TRUE(terminal.Status().ended);
  EXPECT_EQ(terminal.Status().signal, 0);
  EXPECT_EQ(terminal.Status().code, code) << terminal.StandardError();
}

// What a later program finds: the mode it had, no colour of ours, and
// pastes unmarked. Under wine the terminal's pen is reset by wine's
// console as it closes, which races with the end of the process: not the
// program's to check.
void ExpectTerminalPutBack(const TerminalSession& terminal) {
  EXPECT_TRUE(SameMode(terminal.ModeBeforeStart(), terminal.ModeAfterExit()));
  if (!RunsWindowsBuild()) {
    EXPECT_EQ(terminal.PenForeground(), kDefaultColor);
    EXPECT_FALSE(terminal.PastesMarked());
  }
}

// A symbolic link is described by its target, so it is never followed.
std::string Snapshot(const ScratchDirectory& dir, const std::string& name) {
  std::error_code error;
  if (std::filesystem::is_symlink(dir.PathOf(name), error))
    return "link to " + std::filesystem::read_symlink(dir.PathOf(name), error).string();
  return Contents(dir, name);
}

void ExpectBaseDeleted(const ScratchDirectory& dir, const std::string& path) {
  for (const std::string& extension : kBaseExtensions)
    EXPECT_FALSE(dir.Exists(path + extension)) << path + extension;
}

void ExpectBaseKept(const ScratchDirectory& dir, const std::string& path) {
  for (const std::string& extension : kBaseExtensions)
    EXPECT_EQ(Contents(dir, path + extension), "base " + path + extension);
}

// The prompt stands at the cursor and the program is reading keys, so the
// terminal is out of its line mode: keys sent earlier would meet the
// terminal's own line editing and echo instead.
bool WaitForAnswer(TerminalSession& terminal) {
  return terminal.WaitUntil([&] {
    VTermPos cursor = terminal.Cursor();
    return cursor.col == kPromptWidth && terminal.Row(cursor.row) == PromptRow() &&
           (terminal.Mode().c_lflag & ICANON) == 0;
  });
}

void AnswerEmptyAndWaitForExit(TerminalSession& terminal) {
  ASSERT_TRUE(WaitForAnswer(terminal)) << terminal.Screen();
  terminal.Send("\r");
  ASSERT_TRUE(terminal.WaitForExit()) << terminal.Screen();
}

TEST(StartUp, ShowsSixLinesInTheInformationColoursThenThePromptInLightGrey) {
  ScratchDirectory dir;
  ASSERT_TRUE(dir.Write("SQUISH.CFG", "EchoArea ONE one\r\n"));
  TerminalSession terminal(kBinary, dir.Path());
  ASSERT_TRUE(terminal.Start());
  ASSERT_TRUE(terminal.WaitForText(PromptRow())) << terminal.Screen();

  struct Line {
    std::string text;
    std::string colors;  // one more cell than the text: the line end paints nothing
  };
  const Line lines[] = {
      {"TAGDROP [1.00.01] - Delete area from SQUISH.CFG. [for Ventrix]",
       "ggggggg w b w b ww b ww b w b w "          // TAGDROP [1.00.01] -
       "gwwwww w wwww w wwww w gggggg b ggg b w "  // Delete area from SQUISH.CFG.
       "b www w gwwwwww b ."},                     // [for Ventrix]
      {"", "."},
      {"", "."},
      {"Begin.", "gwwww b ."},
      {"\u25A0 Configuration file name : SQUISH.CFG",
       "b w gwwwwwwwwwwww w wwww w wwww w b w gggggg b ggg ."},
      {"", "."},
      {PromptRow(), std::string(kPromptWidth, 'g') + "."},
  };
  for (int row = 0; row < 7; ++row) ExpectRow(terminal, row, lines[row].text, lines[row].colors);
  ExpectCursor(terminal, 6, kPromptWidth);
  for (int row = 0; row < 7; ++row)
    for (int column = 0; column < 80; ++column) EXPECT_FALSE(terminal.Blinks(row, column));
}

TEST(StartUp, ScrollsUpOnAScreenTooShortForIt) {
  ScratchDirectory dir;
  ASSERT_TRUE(dir.Write("SQUISH.CFG", "EchoArea ONE one\r\n"));
  SessionOptions shortScreen;
  shortScreen.rows = 5;
  TerminalSession terminal(kBinary, dir.Path(), shortScreen);
  ASSERT_TRUE(terminal.Start());
  ASSERT_TRUE(terminal.WaitForText(PromptRow())) << terminal.Screen();

  ExpectRow(terminal, 0, "", ".");
  ExpectRow(terminal, 1, "Begin.", "gwwww b .");
  ExpectRow(terminal, 2, "\u25A0 Configuration file name : SQUISH.CFG", "b w g");
  ExpectRow(terminal, 3, "", "");  // rows scrolled in are blank in the colour of the moment
  ExpectRow(terminal, 4, PromptRow(), std::string(kPromptWidth, 'g'));
  ExpectCursor(terminal, 4, kPromptWidth);
}

// What the Esc key sends. Wine's console takes a lone ESC from the terminal
// as the start of a key sequence and holds it; ESC ESC gives it the Esc key.
std::string EscKey() {
  return RunsWindowsBuild() ? "\033\033" : "\033";
}

// Each answer is typed in pieces with a pause between them, long enough
// for a lone Esc to count as Esc.
TEST(LineEditing, KeysEditTheAnswerAsTypedAndEchoItInWhite) {
  using Case = TypingCase;
  // \177 is what a terminal's Backspace key sends, \b is Ctrl-H.
  const Case cases[] = {
      {"plain typing", {"abc"}, "abc"},
      {"Backspace (127) removes the last character", {"abx\177c"}, "abc"},
      {"Backspace (8) too", {"abx\bc"}, "abc"},
      {"Backspace on an empty line does nothing", {"\177\177abc"}, "abc"},
      {"Esc clears the line", {"xyz" + EscKey(), "abc"}, "abc"},
      {"Backspace after Esc does nothing", {"xyz" + EscKey(), "\177abc"}, "abc"},
      {"cursor and function keys are ignored", {"a\033[Ab\033[D\033OP\033[15~c"}, "abc"},
      {"Tab is ignored", {"a\tb\tc"}, "abc"},
      {"Ctrl-Z is ignored",
       {"a\032bc"},
       "abc",
       "wine's console leaves the terminal's suspend character on, so the terminal takes "
       "Ctrl-Z and drops the line typed so far"},
      {"a character without a code page 866 byte is ignored", {"a\u20ACbc"}, "abc"},
      {"keys past 126 characters are ignored", {std::string(130, 'a')}, std::string(126, 'a')},
      {"Backspace still works at the limit",
       {std::string(126, 'a') + "b\177c"},
       std::string(125, 'a') + "c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (SkippedAsPosixOnly(c.name, c.posixOnly)) continue;
    ScratchDirectory dir;
    ASSERT_TRUE(dir.Write("SQUISH.CFG", ConfigNaming(c.answer)));
    SessionOptions wide;
    wide.columns = 200;  // the longest answer and its report fit one row
    TerminalSession terminal(kBinary, dir.Path(), wide);
    ASSERT_TRUE(terminal.Start());
    ASSERT_TRUE(WaitForAnswer(terminal)) << terminal.Screen();
    TypeInPieces(terminal, c.pieces);
    // Wine may take longer than the pause for the first keys of a run.
    terminal.WaitUntil([&] { return terminal.Row(6) == kPrompt + c.answer; });

    ExpectRow(terminal, 6, kPrompt + c.answer, std::string(c.answer.size(), 'w'), kPromptWidth);
    ExpectCursor(terminal, 6, kPromptWidth + static_cast<int>(c.answer.size()));
    terminal.Send("\r");
    EXPECT_TRUE(terminal.WaitForText("Delete area : " + Upper(c.answer) + " [base]"))
        << terminal.Screen();
    AnswerEmptyAndWaitForExit(terminal);
    EXPECT_EQ(Contents(dir, "SQUISH.CFG"), "EchoArea KEEP keep\r\n");
  }
}

TEST(Removal, ReportsEachMatchingLineDeletesItsBaseAndRewritesTheConfiguration) {
  ScratchDirectory dir;
  const std::string config =
      "; Areas of the test network\r\n"
      "EchoArea OTHER msgs/Other -$ 2:5020/1\r\n"
      "EchoArea Tag1 msgs/Echo1 -$ 2:5020/1\r\n"
      "NetArea Net msgs/Net\n"
      "; tag1 old/Echo1 is a comment, removed all the same\r"
      "LocalArea LAST msgs/Last";
  ASSERT_TRUE(dir.Write("SQUISH.CFG", config, 0640));
  for (const char* path : {"msgs/Echo1", "old/Echo1", "msgs/Other", "msgs/Echo10"})
    WriteBase(dir, path);
  ASSERT_TRUE(dir.Write("msgs/Echo1.bak", "backup"));
  TerminalSession terminal(kBinary, dir.Path());
  ASSERT_TRUE(terminal.Start());
  ASSERT_TRUE(WaitForAnswer(terminal)) << terminal.Screen();

  terminal.Send("tag1\r");
  ASSERT_TRUE(terminal.WaitForText("Delete area : TAG1 [old/Echo1]")) << terminal.Screen();
  ASSERT_TRUE(terminal.WaitForText(PromptRow() + "\n")) << terminal.Screen();
  ExpectRow(terminal, 8, "Delete area : TAG1 [msgs/Echo1]",
            "gwwwww w wwww w b w gggw w b wwww b gwwww b .");
  ExpectRow(terminal, 9, "", ".");
  ExpectRow(terminal, 10, "Delete area : TAG1 [old/Echo1]",
            "gwwwww w wwww w b w gggw w b www b gwwww b .");
  ExpectRow(terminal, 12, PromptRow(), std::string(kPromptWidth, 'g'));
  AnswerEmptyAndWaitForExit(terminal);

  ExpectExitCode(terminal, 0);
  EXPECT_EQ(terminal.StandardError(), "");
  EXPECT_EQ(Contents(dir, "SQUISH.CFG"),
            "; Areas of the test network\r\n"
            "EchoArea OTHER msgs/Other -$ 2:5020/1\r\n"
            "NetArea Net msgs/Net\r\n"
            "LocalArea LAST msgs/Last\r\n");
  if (RunsWindowsBuild()) {
    EXPECT_NE(dir.Mode("SQUISH.CFG") & 0200, 0u);  // ordinary attributes: not read-only
  } else {
    EXPECT_EQ(dir.Mode("SQUISH.CFG"), 0640u);  // the old mode, carried over
  }
  EXPECT_FALSE(dir.Exists("SQUISH.TMP"));
  ExpectBaseDeleted(dir, "msgs/Echo1");
  ExpectBaseDeleted(dir, "old/Echo1");
  ExpectBaseKept(dir, "msgs/Other");
  ExpectBaseKept(dir, "msgs/Echo10");
  EXPECT_EQ(Contents(dir, "msgs/Echo1.bak"), "backup");
}

// More lines name the tag than the removed areas' fixed room holds (by
// their number, or by the length of their paths): the answer is carried
// out all the same, in rounds, with the screen and files of one pass.
TEST(Removal, MoreLinesThanTheRoomForRemovedAreasAreRemovedAlike) {
  struct Case {
    const char* name;
    int lines;
    std::size_t pathLength;
  };
  const Case cases[] = {{"1,100 short paths", 1100, 14}, {"300 paths of 250 bytes", 300, 250}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory dir;
    std::string config, expectedLog, lastPath;
    for (int i = 0; i < c.lines; ++i) {
      char number[16];
      std::snprintf(number, sizeof number, "%04d", i);
      // "./" steps make a long path to a short name
      std::string path = "bases/";
      while (path.size() + 8 < c.pathLength) path += "./";
      path += std::string("g") + number;
      config += "EchoArea GONE " + path + " -$\r\n";
      if (i % 2 == 1) config += "EchoArea KEEP" + std::string(number) + " bases/k -$\r\n";
      WriteBase(dir, path);
      std::string report = "Delete area : GONE [" + path + "]";
      expectedLog += report.substr(0, 255) + "\r\n\r\n";
      lastPath = path;
    }
    std::string kept;
    for (int i = 1; i < c.lines; i += 2) {
      char number[16];
      std::snprintf(number, sizeof number, "%04d", i);
      kept += "EchoArea KEEP" + std::string(number) + " bases/k -$\r\n";
    }
    ASSERT_TRUE(dir.Write("SQUISH.CFG", config));
    PipedRun run = RunWithPipes(kBinary, dir.Path(), "gone\n\n");
    EXPECT_EQ(run.status.code, 0) << run.error;
    EXPECT_EQ(run.error, "");
    std::size_t from = run.output.find("Delete area :");
    std::size_t to = run.output.find("Enter area name", from);
    ASSERT_NE(from, std::string::npos);
    EXPECT_EQ(run.output.substr(from, to - from), expectedLog);  // in the order of the lines
    EXPECT_EQ(Contents(dir, "SQUISH.CFG"), kept);
    EXPECT_FALSE(dir.Exists("SQUISH.TMP"));
    EXPECT_FALSE(BaseExists(dir, lastPath));
    EXPECT_FALSE(BaseExists(dir, "bases/g0000"));
  }
}

TEST(EmptyAnswer, SaysExitAndLeavesTheConfigurationAsItWas) {
  ScratchDirectory dir;
  const std::string config = "EchoArea ONE one\nEchoArea TWO two\r\x1a after the end";
  ASSERT_TRUE(dir.Write("SQUISH.CFG", config));
  ASSERT_TRUE(dir.Write("SQUISH.TMP", "left by an earlier run\r\n"));
  TerminalSession terminal(kBinary, dir.Path());
  ASSERT_TRUE(terminal.Start());
  ASSERT_TRUE(WaitForAnswer(terminal)) << terminal.Screen();
  AnswerEmptyAndWaitForExit(terminal);

  ExpectRow(terminal, 6, PromptRow(), std::string(kPromptWidth, 'g') + ".");
  ExpectRow(terminal, 7, "", ".");
  ExpectRow(terminal, 8, "Exit.", "gwww b .");
  ExpectCursor(terminal, 9, 0);
  ExpectExitCode(terminal, 0);
  EXPECT_EQ(terminal.StandardError(), "");
  EXPECT_EQ(Contents(dir, "SQUISH.CFG"), config);
  EXPECT_FALSE(dir.Exists("SQUISH.TMP"));
  ExpectTerminalPutBack(terminal);
}

TEST(OpenFailure, ShowsTheErrorLineAfterTheStartUpAndEndsWithTheErrorNumber) {
  struct Case {
    const char* name;
    std::function<void(const ScratchDirectory&)> prepare;
    PerPlatform exitCode;
  };
  const Case cases[] = {
      {"missing", [](const ScratchDirectory&) {}, {ENOENT, 2}},  // ERROR_FILE_NOT_FOUND
      {"a directory",
       [](const ScratchDirectory& dir) {
         std::filesystem::create_directory(dir.PathOf("SQUISH.CFG"));
       },
       {EISDIR, 5}},  // ERROR_ACCESS_DENIED
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory dir;
    c.prepare(dir);
    TerminalSession terminal(kBinary, dir.Path());
    ASSERT_TRUE(terminal.Start());
    ASSERT_TRUE(terminal.WaitForExit()) << terminal.Screen();

    ExpectRow(terminal, 4, "\u25A0 Configuration file name : SQUISH.CFG", "b w g");
    ExpectRow(terminal, 5, "", ".");
    ExpectRow(terminal, 6, "Error Program can't open SQUISH.CFG",
              "rRRRR R rRRRRRR R RRR g R R RRRR R rrrrrr g rrr .");
    ExpectRow(terminal, 7, "", ".");
    ExpectCursor(terminal, 7, 0);
    EXPECT_EQ(terminal.Screen().find("Enter area"), std::string::npos);
    ExpectExitCode(terminal, c.exitCode.Here());
    EXPECT_EQ(terminal.StandardError(), "");
    EXPECT_FALSE(dir.Exists("SQUISH.TMP"));
    ExpectTerminalPutBack(terminal);
  }
}

// The replace would be refused: that is found before any base is deleted,
// and reported with the number and place the replace gives.
TEST(ReadOnlyConfiguration, StopsBeforeAnyBaseIsDeleted) {
  ScratchDirectory dir;
  const std::string config = "EchoArea KEEP keep\r\nEchoArea GONE msgs/gone\r\n";
  ASSERT_TRUE(dir.Write("SQUISH.CFG", config, 0444));
  WriteBase(dir, "msgs/gone");
  TerminalSession terminal(kBinary, dir.Path());
  ASSERT_TRUE(terminal.Start());
  ASSERT_TRUE(WaitForAnswer(terminal)) << terminal.Screen();
  terminal.Send("gone\r");
  ASSERT_TRUE(terminal.WaitForExit()) << terminal.Screen();

  EXPECT_EQ(terminal.Screen().find("Delete area :"), std::string::npos) << terminal.Screen();
  const int targetExists = PerPlatform{EEXIST, 183}.Here();  // ERROR_ALREADY_EXISTS
  ExpectExitCode(terminal, targetExists);
  EXPECT_EQ(terminal.StandardError(),
            "Runtime error " + std::to_string(targetExists) + " at 00000701 TID=1.\r\n");
  EXPECT_TRUE(BaseExists(dir, "msgs/gone"));
  EXPECT_EQ(Contents(dir, "SQUISH.CFG"), config);
  EXPECT_EQ(Contents(dir, "SQUISH.TMP"), "");  // made, and nothing written to it
  ExpectTerminalPutBack(terminal);
}

TEST(FailureReport, NamesTheFailedStepAndEndsWithItsErrorNumber) {
  struct Case {
    const char* name;
    std::function<void(const ScratchDirectory&)> prepare;
    long fileSizeLimit;
    const char* answer;  // nullptr: the program ends before it asks
    const char* place;
    PerPlatform exitCode;
    const char* posixOnly;  // why the case does not apply to Windows, or nullptr
  };
  // Three lines over the 64 KiB a buffer of SQUISH.TMP holds.
  const std::string longLine = "EchoArea KEEP " + std::string(30000, 'k') + "\r\n";
  const Case cases[] = {
      {"SQUISH.TMP is read-only",
       [](const ScratchDirectory& dir) { dir.Write("SQUISH.TMP", "read-only\r\n", 0444); },
       -1,
       nullptr,
       "00000101",
       {EACCES, 5},
       nullptr},  // ERROR_ACCESS_DENIED
      // A link is looked through: SQUISH.TMP would be made beside the file
      // it names, in a directory of the proc file system that takes none.
      {"SQUISH.CFG links into a directory that takes no new file",
       [](const ScratchDirectory& dir) {
         std::filesystem::remove(dir.PathOf("SQUISH.CFG"));
         std::filesystem::create_symlink("/proc/self/mem", dir.PathOf("SQUISH.CFG"));
       },
       -1,
       nullptr,
       "00000101",
       {ENOENT, 0},
       "the link leads into Linux's /proc"},
      {"writing a full buffer of SQUISH.TMP fails",
       [&](const ScratchDirectory& dir) {
         dir.Write("SQUISH.CFG", longLine + longLine + longLine);
       },
       0,
       "x\r",
       "00000301",
       {EFBIG, 0},
       "a file-size limit is a POSIX resource limit"},
      {"closing SQUISH.TMP fails on its last lines",
       [](const ScratchDirectory&) {},
       0,
       "x\r",
       "00000601",
       {EFBIG, 0},
       "a file-size limit is a POSIX resource limit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (SkippedAsPosixOnly(c.name, c.posixOnly)) continue;
    ScratchDirectory dir;
    ASSERT_TRUE(dir.Write("SQUISH.CFG", "EchoArea KEEP keep\r\n"));
    c.prepare(dir);
    const std::string configBefore = Snapshot(dir, "SQUISH.CFG");
    const bool tempExisted = dir.Exists("SQUISH.TMP");
    const std::string tempBefore = tempExisted ? Snapshot(dir, "SQUISH.TMP") : "";
    SessionOptions options;
    options.fileSizeLimit = c.fileSizeLimit;
    TerminalSession terminal(kBinary, dir.Path(), options);
    ASSERT_TRUE(terminal.Start());
    if (c.answer != nullptr) {
      ASSERT_TRUE(WaitForAnswer(terminal)) << terminal.Screen();
      terminal.Send(c.answer);
    }
    ASSERT_TRUE(terminal.WaitForExit()) << terminal.Screen();

    const int error = c.exitCode.Here();
    ExpectExitCode(terminal, error);
    EXPECT_EQ(terminal.StandardError(),
              "Runtime error " + std::to_string(error) + " at " + c.place + " TID=1.\r\n");
    EXPECT_EQ(terminal.Screen().find("Enter area") != std::string::npos, c.answer != nullptr);
    EXPECT_EQ(Snapshot(dir, "SQUISH.CFG"), configBefore);
    if (tempExisted) {
      EXPECT_EQ(Snapshot(dir, "SQUISH.TMP"), tempBefore);  // neither emptied nor replaced
    }
    if (dir.Exists("elsewhere")) {
      EXPECT_EQ(Contents(dir, "elsewhere"), "not to be emptied");
    }
    ExpectTerminalPutBack(terminal);
  }
}

TEST(CodePage866, TypedCyrillicMatchesTheTagAndPathsShowAsCyrillic) {
  ScratchDirectory dir;
  // "ТЕСТ" and "Тест" in code page 866.
  ASSERT_TRUE(dir.Write(
      "SQUISH.CFG", "EchoArea \x92\x85\x91\x92 bases/\x92\xA5\xE1\xE2\r\nEchoArea KEEP keep\r\n"));
  WriteBase(dir, "bases/\x92\xA5\xE1\xE2");
  WriteBase(dir, "bases/\u0422\u0435\u0441\u0442");  // the same name in UTF-8 is another file
  TerminalSession terminal(kBinary, dir.Path());
  ASSERT_TRUE(terminal.Start());
  ASSERT_TRUE(WaitForAnswer(terminal)) << terminal.Screen();

  terminal.Send("\u0422\u0415\u0421\u0422");
  ASSERT_TRUE(terminal.WaitForText(kPrompt + "\u0422\u0415\u0421\u0422")) << terminal.Screen();
  ExpectRow(terminal, 6, kPrompt + "\u0422\u0415\u0421\u0422", "wwww.", kPromptWidth);
  terminal.Send("\r");
  ASSERT_TRUE(terminal.WaitForText(
      "Delete area : \u0422\u0415\u0421\u0422 [bases/\u0422\u0435\u0441\u0442]"))
      << terminal.Screen();
  ExpectRow(terminal, 8, "Delete area : \u0422\u0415\u0421\u0422 [bases/\u0422\u0435\u0441\u0442]",
            "gwwwww w wwww w b w gggg w b wwwww b gwww b");
  AnswerEmptyAndWaitForExit(terminal);

  ExpectExitCode(terminal, 0);
  EXPECT_EQ(Contents(dir, "SQUISH.CFG"), "EchoArea KEEP keep\r\n");
  if (RunsWindowsBuild()) {
    std::printf(
        "POSIX only, the deleted base: Windows reads a name's bytes in its ANSI code page\n");
    return;
  }
  ExpectBaseDeleted(dir, "bases/\x92\xA5\xE1\xE2");
  ExpectBaseKept(dir, "bases/\u0422\u0435\u0441\u0442");
}

// What comes from SQUISH.CFG is drawn, never obeyed: the path shown is the
// path whose base is deleted, whatever control bytes it holds.
TEST(ConfigurationBytes, EveryByteIsDrawnAsItsCodePageCharacter) {
  struct Case {
    const char* name;
    std::string path;
    std::string shown;
  };
  const Case cases[] = {
      // Sent raw, these would clear the screen, home the cursor and reset the terminal.
      {"escape sequences", "x\033[2J\033[Hy\033cz", "x\u2190[2J\u2190[Hy\u2190cz"},
      {"a backspace is its glyph", "S\bmsgbase/fidotest", "S\u25D8msgbase/fidotest"},
      {"a bell, a tab and a form feed are theirs", "a\ab\tc\fd", "a\u2022b\u25CBc\u2640d"},
      {"code page 866 letters and the square", "\x8F\xE0\xA8\xA2\xA5\xE2\xFE",
       "\u041F\u0440\u0438\u0432\u0435\u0442\u25A0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory dir;
    ASSERT_TRUE(dir.Write("SQUISH.CFG", "EchoArea TAG " + c.path + "\r\nEchoArea KEEP keep\r\n"));
    if (!RunsWindowsBuild()) {
      WriteBase(dir, c.path);
      WriteBase(dir, "msgbase/fidotest");
    }
    TerminalSession terminal(kBinary, dir.Path());
    ASSERT_TRUE(terminal.Start());
    ASSERT_TRUE(WaitForAnswer(terminal)) << terminal.Screen();
    terminal.Send("tag\r");
    ASSERT_TRUE(terminal.WaitForText("]\n\nEnter area name")) << terminal.Screen();

    EXPECT_EQ(terminal.Row(0), "TAGDROP [1.00.01] - Delete area from SQUISH.CFG. [for Ventrix]");
    EXPECT_EQ(terminal.Row(6), PromptRow("tag"));
    EXPECT_EQ(terminal.Row(8), "Delete area : TAG [" + c.shown + "]");
    ExpectCursor(terminal, 10, kPromptWidth);
    AnswerEmptyAndWaitForExit(terminal);
    EXPECT_EQ(Contents(dir, "SQUISH.CFG"), "EchoArea KEEP keep\r\n");
    if (!RunsWindowsBuild()) {  // Windows takes no control byte in a name
      ExpectBaseDeleted(dir, c.path);
      if (c.path[1] == '\b') ExpectBaseKept(dir, "msgbase/fidotest");
    }
  }
}

// The colours follow the background the terminal answers with, else the
// one COLORFGBG names, else a dark one; keys typed while the program
// waits for the answer are the first answer's. NO_COLOR set to a value:
// no colour at all.
// The Linux console takes a bright colour (SGR 90-97) as bold with that
// colour, and a normal one (30-37) leaves bold on: read as that console
// reads the bytes, no normal colour is ever drawn bold.
TEST(Background, ANormalColourAfterABrightOneIsNeverBoldOnTheLinuxConsole) {
  if (RunsWindowsBuild())
    GTEST_SKIP() << "POSIX only: under wine the sequences are those wine's console writes";
  ScratchDirectory dir;
  ASSERT_TRUE(dir.Write("SQUISH.CFG", "EchoArea GONE msgs/gone\r\n"));
  TerminalSession terminal(kBinary, dir.Path());
  ASSERT_TRUE(terminal.Start());
  ASSERT_TRUE(WaitForAnswer(terminal)) << terminal.Screen();
  terminal.Send("gone\r");
  AnswerEmptyAndWaitForExit(terminal);
  const std::string& out = terminal.Output();
  bool bold = false;
  int normalAfterBright = 0, boldNormal = 0;
  for (std::size_t at = out.find("\x1b["); at != std::string::npos;
       at = out.find("\x1b[", at + 1)) {
    std::size_t end = out.find_first_not_of("0123456789;", at + 2);
    if (end == std::string::npos || out[end] != 'm') continue;
    std::string codes = out.substr(at + 2, end - at - 2);
    if (codes.empty()) codes = "0";
    for (std::size_t from = 0; from <= codes.size();) {
      std::size_t next = codes.find(';', from);
      if (next == std::string::npos) next = codes.size();
      int code = std::atoi(codes.substr(from, next - from).c_str());
      if (code == 0 || code == 22) bold = false;
      if (code >= 90 && code <= 97) bold = true;
      if (code >= 30 && code <= 37) {
        if (bold) ++boldNormal;
        normalAfterBright += bold || codes.find("22") != std::string::npos;
      }
      from = next + 1;
    }
  }
  EXPECT_GT(normalAfterBright, 0);  // the banner goes from white to grey
  EXPECT_EQ(boldNormal, 0);
}

TEST(Background, TheColoursReadOnTheBackgroundTheTerminalHas) {
  if (RunsWindowsBuild())
    GTEST_SKIP() << "POSIX only: the Windows build reads the console's own attribute";
  const std::string white = "\x1b]11;rgb:ffff/ffff/ffff\a";
  const std::string black = "\x1b]11;rgb:0000/0000/0000\x1b\\";
  const int kDark[3] = {7, 15, 9};  // prompt and capitals, answer, symbols
  const int kLight[3] = {1, 0, 5};
  const int kNone[3] = {kDefaultColor, kDefaultColor, kDefaultColor};
  struct Case {
    const char* name;
    std::string reply;
    bool silent;
    std::vector<std::string> environment;
    const int* colors;
  } cases[] = {
      {"answers white", white, false, {}, kLight},
      {"answers black, over COLORFGBG", black, false, {"COLORFGBG=0;15"}, kDark},
      {"answers no colour, COLORFGBG light", "", false, {"COLORFGBG=0;15"}, kLight},
      {"answers no colour, COLORFGBG dark", "", false, {"COLORFGBG=15;0"}, kDark},
      {"answers nothing at all", "", true, {}, kDark},
      {"answers white, but NO_COLOR", white, false, {"NO_COLOR=1"}, kNone},
      {"an empty NO_COLOR is none", white, false, {"NO_COLOR="}, kLight},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory dir;
    ASSERT_TRUE(dir.Write("SQUISH.CFG", "EchoArea KEEP keep\r\n"));
    SessionOptions options;
    options.backgroundReply = c.reply;
    options.silent = c.silent;
    options.environment = c.environment;
    options.environment.push_back("TERM=xterm");
    TerminalSession terminal(kBinary, dir.Path(), options);
    ASSERT_TRUE(terminal.Start());
    // Typed as soon as the keyboard is taken, while the answer is awaited.
    ASSERT_TRUE(terminal.WaitUntil([&] { return (terminal.Mode().c_lflag & ICANON) == 0; }));
    terminal.Send("ab");
    ASSERT_TRUE(terminal.WaitForText(PromptRow("ab"))) << terminal.Screen();
    EXPECT_EQ(terminal.Row(6), PromptRow("ab")) << terminal.Screen();
    EXPECT_EQ(terminal.Foreground(0, 0), c.colors[0]);  // T
    EXPECT_EQ(terminal.Foreground(0, 8), c.colors[2]);  // [
    EXPECT_EQ(terminal.Foreground(0, 9), c.colors[1]);  // 1: plain, as the answer
    EXPECT_EQ(terminal.Foreground(6, 0), c.colors[0]);
    EXPECT_EQ(terminal.Foreground(6, kPromptWidth), c.colors[1]);
    EXPECT_EQ(terminal.Foreground(6, kPromptWidth + 1), c.colors[1]);
    terminal.Send("\x7f\x7f\r");
    ASSERT_TRUE(terminal.WaitForExit()) << terminal.Screen();
    ExpectExitCode(terminal, 0);
    ExpectTerminalPutBack(terminal);
  }
}

TEST(Interrupt, EndsByTheSignalAndPutsTheTerminalBack) {
  struct Case {
    const char* name;
    std::string typed;
    std::string key;  // empty: the signal comes from another process
    int signal;
    bool posixOnly;  // a signal that only a POSIX process is given
  };
  const Case cases[] = {
      {"Ctrl-C at the prompt", "", "\x03", SIGINT, false},
      {"Ctrl-C while typing", "abc", "\x03", SIGINT, false},
      {"Ctrl-\\ while typing", "abc", "\x1c", SIGQUIT, true},
      {"SIGTERM while typing", "abc", "", SIGTERM, true},
      {"SIGHUP while typing", "abc", "", SIGHUP, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (RunsWindowsBuild() && c.posixOnly) {
      std::printf("POSIX only, %s: Windows has no such signal\n", c.name);
      continue;
    }
    ScratchDirectory dir;
    const std::string config = "EchoArea ABC abc\r\nEchoArea KEEP keep\n";
    ASSERT_TRUE(dir.Write("SQUISH.CFG", config));
    WriteBase(dir, "abc");
    TerminalSession terminal(kBinary, dir.Path());
    ASSERT_TRUE(terminal.Start());
    ASSERT_TRUE(WaitForAnswer(terminal)) << terminal.Screen();
    terminal.Send(c.typed);
    ASSERT_TRUE(terminal.WaitForText(PromptRow(c.typed))) << terminal.Screen();
    ASSERT_FALSE(
        SameMode(terminal.Mode(), terminal.ModeBeforeStart()));  // there is a mode to put back
    if (c.key.empty()) {
      terminal.Signal(c.signal);
    } else {
      terminal.Send(c.key);
    }
    ASSERT_TRUE(terminal.WaitForExit()) << terminal.Screen();

    EXPECT_TRUE(terminal.Status().ended);
    if (RunsWindowsBuild()) {
      // The handler declined, and wine's default ends the process with
      // exit code 0 (Windows itself uses STATUS_CONTROL_C_EXIT).
      EXPECT_EQ(terminal.Status().signal, 0);
      EXPECT_EQ(terminal.Status().code, 0);
    } else {
      EXPECT_EQ(terminal.Status().signal, c.signal);
    }
    EXPECT_EQ(terminal.Screen().find("Exit."), std::string::npos) << terminal.Screen();
    EXPECT_EQ(terminal.StandardError(), "");
    EXPECT_EQ(Contents(dir, "SQUISH.CFG"), config);
    ExpectBaseKept(dir, "abc");
    ExpectTerminalPutBack(terminal);
  }
}

// Started with a signal ignored (nohup, a background job of a shell
// without job control), the program leaves it ignored: it neither ends
// nor stops, and the answer goes on as typed.
TEST(Interrupt, ASignalIgnoredAtStartStaysIgnored) {
  if (RunsWindowsBuild()) GTEST_SKIP() << "POSIX only: dispositions inherited at start";
  for (int signal : {SIGHUP, SIGINT, SIGTSTP}) {
    SCOPED_TRACE(strsignal(signal));
    ScratchDirectory dir;
    ASSERT_TRUE(dir.Write("SQUISH.CFG", "EchoArea ABC abc\r\nEchoArea KEEP keep\r\n"));
    WriteBase(dir, "abc");
    SessionOptions options;
    options.ignoredSignals = {signal};
    options.asJob = signal == SIGTSTP;  // a stop stops only a job in front
    TerminalSession terminal(kBinary, dir.Path(), options);
    ASSERT_TRUE(terminal.Start());
    ASSERT_TRUE(WaitForAnswer(terminal)) << terminal.Screen();
    terminal.Send("ab");
    ASSERT_TRUE(terminal.WaitForText(PromptRow("ab"))) << terminal.Screen();
    terminal.Signal(signal);
    terminal.Send("c");  // echoed only by a program that goes on
    ASSERT_TRUE(terminal.WaitForText(PromptRow("abc"))) << terminal.Screen();
    terminal.Send("\r");
    ASSERT_TRUE(terminal.WaitForText("Delete area : ABC [abc]")) << terminal.Screen();
    AnswerEmptyAndWaitForExit(terminal);
    ExpectExitCode(terminal, 0);
    ExpectBaseDeleted(dir, "abc");
    ExpectTerminalPutBack(terminal);
  }
}

TEST(PipedInput, TheAnswerIsEchoedAsIfTypedAndTheEndOfInputIsAnEmptyAnswer) {
  ScratchDirectory dir;
  ASSERT_TRUE(dir.Write("SQUISH.CFG", "EchoArea TAG bases/tag\r\nEchoArea KEEP keep\r\n"));
  WriteBase(dir, "bases/tag");
  SessionOptions piped;
  piped.inputFromPipe = true;
  TerminalSession terminal(kBinary, dir.Path(), piped);
  ASSERT_TRUE(terminal.Start());
  terminal.Send("tag\n");
  ASSERT_TRUE(terminal.WaitForText("Delete area : TAG [bases/tag]")) << terminal.Screen();
  terminal.CloseInput();
  ASSERT_TRUE(terminal.WaitForExit()) << terminal.Screen();

  ExpectRow(terminal, 6, kPrompt + "tag", "www.", kPromptWidth);
  ExpectRow(terminal, 10, PromptRow(), "");
  ExpectRow(terminal, 12, "Exit.", "gwww b");
  ExpectExitCode(terminal, 0);
  ExpectBaseDeleted(dir, "bases/tag");
  EXPECT_EQ(Contents(dir, "SQUISH.CFG"), "EchoArea KEEP keep\r\n");
  ExpectTerminalPutBack(terminal);
}

TEST(NoTerminal, AnswersComeFromAPipeAndTheOutputIsAPlainLog) {
  struct Case {
    const char* name;
    std::string input;
    std::string echoedAnswer;  // the first answer, "" when there is none
  };
  const Case cases[] = {
      {"a tag, then an empty line", "TAG\n\n", "TAG"},
      {"a tag with CR LF, then the end of input", "tag\r\n", "tag"},
      {"the end of input at once", "", ""},
  };
  const std::string config = "EchoArea TAG bases/tag\r\nEchoArea KEEP keep\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory dir;
    ASSERT_TRUE(dir.Write("SQUISH.CFG", config));
    WriteBase(dir, "bases/tag");
    PipedRun run = RunWithPipes(kBinary, dir.Path(), c.input);

    EXPECT_TRUE(run.status.ended);
    EXPECT_EQ(run.status.signal, 0);
    EXPECT_EQ(run.status.code, 0) << run.output;
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(run.output.find('\x1b'), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(kPrompt + c.echoedAnswer + "\r\n"), std::string::npos) << run.output;
    const bool removed = !c.echoedAnswer.empty();
    EXPECT_EQ(run.output.find("\r\nDelete area : TAG [bases/tag]\r\n") != std::string::npos,
              removed)
        << run.output;
    EXPECT_TRUE(run.output.ends_with("\r\nExit.\r\n")) << run.output;
    EXPECT_EQ(Contents(dir, "SQUISH.CFG"), removed ? "EchoArea KEEP keep\r\n" : config);
    if (removed) ExpectBaseDeleted(dir, "bases/tag");
    EXPECT_FALSE(dir.Exists("SQUISH.TMP"));
  }
}

// The same answer names the same area whether it is typed or piped, in
// UTF-8 or in code page 866, whatever ends its line; one too long to hold
// names none, not even the tag its first 126 characters spell.
TEST(PipedInput, TheSameAnswerNamesTheSameAreaHoweverItArrives) {
  const std::string tag126(126, 'A');
  const std::string config = "EchoArea \x92\x85\x91\x92 bases/cyrillic\r\nEchoArea " + tag126 +
                             " bases/long\r\nEchoArea KEEP keep\r\n";
  struct Case {
    const char* name;
    std::string input;
    std::string removedPath;  // "" when nothing is removed
  };
  const Case cases[] = {
      {"UTF-8", "\u0422\u0415\u0421\u0422\n\n", "bases/cyrillic"},
      {"code page 866", "\x92\x85\x91\x92\n\n", "bases/cyrillic"},
      {"ended by CR alone", "\u0422\u0415\u0421\u0422\r\r", "bases/cyrillic"},
      {"126 characters", tag126 + "\r\n\r\n", "bases/long"},
      {"127 characters", tag126 + "A\n\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory dir;
    ASSERT_TRUE(dir.Write("SQUISH.CFG", config));
    WriteBase(dir, "bases/cyrillic");
    WriteBase(dir, "bases/long");
    PipedRun run = RunWithPipes(kBinary, dir.Path(), c.input);
    EXPECT_EQ(run.status.code, 0) << run.output << run.error;
    EXPECT_EQ(run.output.find("Delete area :") != std::string::npos, !c.removedPath.empty())
        << run.output;
    EXPECT_TRUE(run.output.ends_with("\r\nExit.\r\n")) << run.output;
    for (const char* path : {"bases/cyrillic", "bases/long"})
      EXPECT_EQ(BaseExists(dir, path), c.removedPath != path) << path;
  }
}

// In a locale whose set is an 8-bit one, each byte is drawn as its code
// page 866 character in that set ('?' where it has none) and answers are
// taken back from it: no byte written is a control of the set.
TEST(EightBitLocale, DrawsAndReadsTheLocalesOwnCharacters) {
  if (RunsWindowsBuild()) GTEST_SKIP() << "POSIX only: the locale's character set";
  ScratchDirectory locales, dir;
  std::string make = "localedef -i ru_RU -f ISO-8859-5 '" + locales.PathOf("ru_RU.ISO-8859-5") +
                     "' >/dev/null 2>&1";
  if (std::system(make.c_str()) != 0) GTEST_SKIP() << "localedef cannot make ru_RU.ISO-8859-5 here";
  // "ТЕСТ" and "Тест" in code page 866; ISO-8859-5 writes them C2 B5 C1 C2
  // and C2 D5 E1 E2.
  ASSERT_TRUE(dir.Write(
      "SQUISH.CFG", "EchoArea \x92\x85\x91\x92 bases/\x92\xA5\xE1\xE2\r\nEchoArea KEEP keep\r\n"));
  WriteBase(dir, "bases/\x92\xA5\xE1\xE2");
  PipedOptions options;
  options.environment = {"LOCPATH=" + locales.Path(), "LC_ALL=ru_RU.ISO-8859-5"};
  PipedRun run = RunWithPipes(kBinary, dir.Path(), "\xC2\xB5\xC1\xC2\n\n", options);
  EXPECT_EQ(run.status.code, 0) << run.error;
  EXPECT_NE(run.output.find("\r\n? Configuration file name"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Delete area : \xC2\xB5\xC1\xC2 [bases/\xC2\xD5\xE1\xE2]\r\n"),
            std::string::npos)
      << run.output;
  for (unsigned char byte : run.output) {
    EXPECT_FALSE(byte >= 0x80 && byte <= 0x9F) << static_cast<int>(byte);
    EXPECT_FALSE(byte < 0x20 && byte != '\r' && byte != '\n') << static_cast<int>(byte);
  }
  EXPECT_EQ(Contents(dir, "SQUISH.CFG"), "EchoArea KEEP keep\r\n");
  ExpectBaseDeleted(dir, "bases/\x92\xA5\xE1\xE2");
}

// xterm in a KOI8-R locale takes bytes 128-159 as C1 controls, though
// KOI8-R keeps box, shade and other characters there: none of those bytes
// is written, a character that has one is drawn as its nearest or '?'.
TEST(EightBitLocale, WritesNoByteThatAnEightBitTerminalTakesAsAControl) {
  if (RunsWindowsBuild()) GTEST_SKIP() << "POSIX only: the locale's character set";
  ScratchDirectory locales, dir;
  std::string make =
      "localedef -i ru_RU -f KOI8-R '" + locales.PathOf("ru_RU.KOI8-R") + "' >/dev/null 2>&1";
  if (std::system(make.c_str()) != 0) GTEST_SKIP() << "localedef cannot make ru_RU.KOI8-R here";
  // Every code page 866 byte from 128 on in one path, then a short one:
  // single box lines, middle dots, the no-break space, a shade, the
  // square and a capital Te.
  std::string every;
  for (int b = 128; b < 256; ++b) every.push_back(static_cast<char>(b));
  ASSERT_TRUE(dir.Write(
      "SQUISH.CFG",
      "EchoArea ALL " + every + "\r\nEchoArea ALL a\xC4\xDA\xFA\xF9\xFF\xB0\xFE\x92\r\n"));
  PipedOptions options;
  options.environment = {"LOCPATH=" + locales.Path(), "LC_ALL=ru_RU.KOI8-R"};
  PipedRun run = RunWithPipes(kBinary, dir.Path(), "all\n\n", options);
  EXPECT_EQ(run.status.code, 0) << run.error;
  EXPECT_NE(run.output.find("Delete area : ALL [a\xA0\xA5.. ??\xF4]\r\n"), std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("\r\n? Configuration file name"), std::string::npos) << run.output;
  for (unsigned char byte : run.output) {
    EXPECT_FALSE(byte >= 0x80 && byte <= 0x9F) << static_cast<int>(byte);
    EXPECT_FALSE(byte < 0x20 && byte != '\r' && byte != '\n') << static_cast<int>(byte);
  }
}

}  // namespace
