// Keys as the terminals of real users send them, and the terminal as the
// program holds it: typed during a pass, stopped and continued, and the
// erase echo on a line that wraps. The screen is read through libvterm.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "program_checks.h"
#include "terminal_session.h"

namespace {

const char* const kBinary = TAGDROP_BINARY;  // or the command in TAGDROP_RUN
const std::string kPrompt = "Enter area name [enter - exit] : ";
const int kPromptWidth = 33;
const int kPromptRow = 6;
const int kWhite = 15;
const int kLightGrey = 7;

std::string PromptRow(const std::string& answer = "") {
  std::string row = kPrompt + answer;
  row.erase(row.find_last_not_of(' ') + 1);
  return row;
}

// The mode the program reads keys in: each key as it comes, nothing echoed
// or taken by the terminal but Ctrl-C and Ctrl-\.
void ExpectReadingMode(const termios& mode) {
  EXPECT_EQ(mode.c_lflag & (ICANON | ECHO), 0u);
  EXPECT_NE(mode.c_lflag & ISIG, 0u);
  EXPECT_EQ(mode.c_iflag & (ICRNL | INLCR | IGNCR | IXON), 0u);
  EXPECT_EQ(mode.c_cc[VSUSP], _POSIX_VDISABLE);
}

// The cursor stands after the prompt on an empty line, and the terminal is
// out of its line mode (under wine, only from the first read on).
bool WaitForAnswer(TerminalSession& terminal, int row = kPromptRow) {
  return terminal.WaitUntil([&] {
    VTermPos cursor = terminal.Cursor();
    return cursor.row == row && cursor.col == kPromptWidth && terminal.Row(row) == PromptRow() &&
           (terminal.Mode().c_lflag & ICANON) == 0;
  });
}

void AnswerEmptyAndExpectExit(TerminalSession& terminal) {
  terminal.Send("\r");
  ASSERT_TRUE(terminal.WaitForExit()) << terminal.Screen();
  EXPECT_EQ(terminal.Status().signal, 0);
  EXPECT_EQ(terminal.Status().code, 0);
  EXPECT_TRUE(SameMode(terminal.ModeBeforeStart(), terminal.ModeAfterExit()));
  if (!RunsWindowsBuild()) {
    EXPECT_FALSE(terminal.PastesMarked());
  }
}

std::size_t Occurrences(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++count;
  return count;
}

// Each answer is typed in pieces with a pause between them, long enough
// for a lone ESC to count as Esc; the answer must show, and only then
// does Enter go.
TEST(Keys, OnlyTheKeysOfTheTableTypeOrEdit) {
  using Case = TypingCase;
  // Wine's console reads the terminal's bytes itself and hands the program
  // key events: sequences it does not know come as characters, ESC ESC as
  // Alt+Esc. A Windows console sends no such bytes.
  const char* const wineDecodes = "wine's console turns these bytes into typed characters";
  const Case cases[] = {
      {"Ctrl-J is no Enter", {"ab\ncd"}, "abcd"},
      {"Ctrl-S freezes nothing, Ctrl-Q is ignored",
       {"a\x11"
        "b\x13"
        "c"},
       "abc"},
      {"Linux console F1-F5 and Shift-F1", {"a\x1b[[Ab\x1b[[Ec\x1bO2Pd"}, "abcd", wineDecodes},
      {"cursor keys with modifiers, and a mouse report",
       {"a\x1b[1;5Db\x1b[M #!c"},
       "abc",
       wineDecodes},
      {"Alt+letter, or Esc joined to a letter, clears and types it", {"ab", "\x1bx", "c"}, "xc"},
      {"Alt+cursor key",
       {"ab", "\x1b\x1b[A", "c"},
       "abc",
       "wine's console reads ESC ESC as Alt+Esc, which the Windows build takes as the Esc that "
       "wine gives no other way, then types [A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (SkippedAsPosixOnly(c.name, c.posixOnly)) continue;
    ScratchDirectory dir;
    ASSERT_TRUE(dir.Write("SQUISH.CFG", ConfigNaming(c.answer)));
    TerminalSession terminal(kBinary, dir.Path());
    ASSERT_TRUE(terminal.Start());
    ASSERT_TRUE(WaitForAnswer(terminal)) << terminal.Screen();
    TypeInPieces(terminal, c.pieces);
    if (!terminal.WaitUntil([&] { return terminal.Row(kPromptRow) == kPrompt + c.answer; })) {
      ADD_FAILURE() << terminal.Screen();
      continue;
    }
    // A key typed and erased after the pieces: once its echo and erase
    // show, whatever the pieces made the program do has shown before it.
    terminal.Send("z");
    ASSERT_TRUE(terminal.WaitUntil([&] {
      return terminal.Row(kPromptRow) == kPrompt + c.answer + "z";
    })) << terminal.Screen();
    terminal.Send("\x7f");
    ASSERT_TRUE(terminal.WaitUntil([&] { return terminal.Row(kPromptRow) == PromptRow(c.answer); }))
        << terminal.Screen();
    EXPECT_EQ(terminal.Screen().find("Delete area :"), std::string::npos) << terminal.Screen();
    EXPECT_FALSE(terminal.Status().ended);
    terminal.Send("\r");
    EXPECT_TRUE(terminal.WaitForText("Delete area : " + Upper(c.answer) + " [base]"))
        << terminal.Screen();
    ASSERT_TRUE(WaitForAnswer(terminal, kPromptRow + 4)) << terminal.Screen();
    AnswerEmptyAndExpectExit(terminal);
    EXPECT_EQ(Contents(dir, "SQUISH.CFG"), "EchoArea KEEP keep\r\n");
  }
}

// Keys typed while a long pass runs are neither echoed by the terminal nor
// lost: they are the next answer, echoed once, in white, after the prompt.
TEST(TypeAhead, KeysTypedDuringAPassAreTheNextAnswerEchoedOnce) {
  if (RunsWindowsBuild())
    GTEST_SKIP() << "POSIX only: under wine the keys pass through wine's console, whose "
                    "type-ahead is its own";
  ScratchDirectory dir;
  std::string config = "EchoArea TAG tag\r\n";
  for (int i = 0; i < 600000; ++i) config += "EchoArea KEEP" + std::to_string(i) + " keep\r\n";
  ASSERT_TRUE(dir.Write("SQUISH.CFG", config));
  TerminalSession terminal(kBinary, dir.Path());
  ASSERT_TRUE(terminal.Start());
  ASSERT_TRUE(WaitForAnswer(terminal)) << terminal.Screen();
  terminal.Send("tag\r");
  // The pass is under way once SQUISH.TMP has lines in it.
  ASSERT_TRUE(terminal.WaitUntil([&] {
    struct stat info {};
    return stat(dir.PathOf("SQUISH.TMP").c_str(), &info) == 0 && info.st_size > 0;
  })) << terminal.Screen();
  // Ctrl-S as well: with flow control on, it would hold the pass's output.
  terminal.Send("keep7\x1b[A\x13\r");
  ASSERT_EQ(terminal.Screen().find("Delete area : TAG"), std::string::npos)
      << "the pass ended before the keys were typed";
  ASSERT_TRUE(terminal.WaitForText("Delete area : KEEP7 [keep]")) << terminal.Screen();

  const int secondPrompt = kPromptRow + 4;
  EXPECT_EQ(terminal.Row(secondPrompt), kPrompt + "keep7") << terminal.Screen();
  for (int column = kPromptWidth; column < kPromptWidth + 5; ++column)
    EXPECT_EQ(terminal.Foreground(secondPrompt, column), kWhite) << column;
  EXPECT_EQ(Occurrences(terminal.Screen(), "keep7"), 1u) << terminal.Screen();
  EXPECT_EQ(terminal.Screen().find("[A"), std::string::npos) << terminal.Screen();
  ASSERT_TRUE(WaitForAnswer(terminal, secondPrompt + 4)) << terminal.Screen();
  AnswerEmptyAndExpectExit(terminal);
  std::string expected = config.substr(std::string("EchoArea TAG tag\r\n").size());
  expected.erase(expected.find("EchoArea KEEP7 keep\r\n"),
                 std::string("EchoArea KEEP7 keep\r\n").size());
  EXPECT_EQ(Contents(dir, "SQUISH.CFG"), expected);
}

// A stop gives the shell its terminal as it was; a continue takes it
// again and draws the field afresh on a new row, since the shell wrote
// over it meanwhile: the prompt in its colour, the answer held, and the
// typing goes on in white.
TEST(StopAndContinue, PutsTheTerminalBackWhileStoppedAndTakesItAgainAfter) {
  if (RunsWindowsBuild()) GTEST_SKIP() << "POSIX only: Windows has no stop signal";
  ScratchDirectory dir;
  ASSERT_TRUE(dir.Write("SQUISH.CFG", "EchoArea ABCD base\r\nEchoArea KEEP keep\r\n"));
  SessionOptions job;
  job.asJob = true;
  TerminalSession terminal(kBinary, dir.Path(), job);
  ASSERT_TRUE(terminal.Start());
  ASSERT_TRUE(WaitForAnswer(terminal)) << terminal.Screen();
  terminal.Send("ab");
  ASSERT_TRUE(terminal.WaitForText(PromptRow("ab"))) << terminal.Screen();
  ExpectReadingMode(terminal.Mode());

  EXPECT_TRUE(terminal.PastesMarked());

  terminal.Signal(SIGTSTP);
  ASSERT_TRUE(terminal.WaitUntil([&] { return terminal.Stopped(); })) << "never stopped";
  // the mode and colours were given back before the stop; their bytes may still be on the way
  EXPECT_TRUE(terminal.WaitUntil(
      [&] { return terminal.PenForeground() == kDefaultColor && !terminal.PastesMarked(); }));
  EXPECT_TRUE(SameMode(terminal.Mode(), terminal.ModeBeforeStart()));

  terminal.Signal(SIGCONT);
  ASSERT_TRUE(terminal.WaitUntil([&] { return !terminal.Stopped(); }));
  ASSERT_TRUE(terminal.WaitUntil([&] { return (terminal.Mode().c_lflag & ICANON) == 0; }));
  ExpectReadingMode(terminal.Mode());
  EXPECT_TRUE(terminal.WaitUntil([&] { return terminal.PastesMarked(); }));
  const int fresh = kPromptRow + 1;
  ASSERT_TRUE(terminal.WaitUntil([&] { return terminal.Row(fresh) == PromptRow("ab"); }))
      << terminal.Screen();
  EXPECT_EQ(terminal.Cursor().row, fresh);
  EXPECT_EQ(terminal.Cursor().col, kPromptWidth + 2);
  terminal.Send("c\x1b[Ad");
  ASSERT_TRUE(terminal.WaitUntil([&] { return terminal.Row(fresh) == PromptRow("abcd"); }))
      << terminal.Screen();
  for (int column = 0; column < kPromptWidth + 4; ++column)
    EXPECT_EQ(terminal.Foreground(fresh, column), column < kPromptWidth ? kLightGrey : kWhite)
        << column;
  terminal.Send("\r");
  ASSERT_TRUE(terminal.WaitForText("Delete area : ABCD [base]")) << terminal.Screen();
  // every echo came before the removal's line
  EXPECT_EQ(terminal.Row(fresh), kPrompt + "abcd") << terminal.Screen();  // echoed once
  ASSERT_TRUE(WaitForAnswer(terminal, fresh + 4)) << terminal.Screen();
  AnswerEmptyAndExpectExit(terminal);
  EXPECT_EQ(terminal.PenForeground(), kDefaultColor);
  EXPECT_EQ(Contents(dir, "SQUISH.CFG"), "EchoArea KEEP keep\r\n");
}

// The emulator the wrapped erase is tested in must not wrap a backspace
// back from the first column, as xterm, VTE and the Linux console do not;
// one that did would hide the fault.
TEST(WrappedErase, TheEmulatorDoesNotWrapBack) {
  VTerm* vterm = vterm_new(2, 10);
  vterm_set_utf8(vterm, 1);
  vterm_screen_reset(vterm_obtain_screen(vterm), 1);
  const char bytes[] = "abcdefghijk\b\b";
  vterm_input_write(vterm, bytes, sizeof bytes - 1);
  VTermPos cursor{};
  vterm_state_get_cursorpos(vterm_obtain_state(vterm), &cursor);
  EXPECT_EQ(cursor.row, 1);
  EXPECT_EQ(cursor.col, 0);
  vterm_free(vterm);
}

// Types, erases with Backspace (or Esc) and types again on a line that
// wraps; the screen must show exactly the prompt and the answer, every
// erased cell blank, the cursor after the answer.
TEST(WrappedErase, BackspaceAndEscEraseAcrossRowEnds) {
  struct Case {
    const char* name;
    int columns;
    int typed;
    int backspaces;  // -1: Esc
    std::string thenTyped;
  };
  const Case cases[] = {
      {"wraps once, erased back across the row end", 40, 10, 4, "XYZ"},
      {"wraps twice, erased back across both", 40, 50, 44, ""},
      {"wraps twice, cleared with Esc", 40, 50, -1, "XY"},
      {"the last column erased straight after it was typed", 40, 7, 1, "g"},
      {"erased from the next row into the last column", 40, 8, 2, ""},
      {"the prompt itself wraps, then the answer twice", 20, 30, 30, "Q"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string typed;
    for (int i = 0; i < c.typed; ++i) typed += static_cast<char>('a' + i % 26);
    std::string answer =
        (c.backspaces < 0 ? "" : typed.substr(0, typed.size() - c.backspaces)) + c.thenTyped;
    ScratchDirectory dir;
    ASSERT_TRUE(dir.Write("SQUISH.CFG", "EchoArea " + answer + " base\r\nEchoArea KEEP keep\r\n"));
    SessionOptions options;
    options.columns = c.columns;
    TerminalSession terminal(kBinary, dir.Path(), options);
    ASSERT_TRUE(terminal.Start());
    ASSERT_TRUE(terminal.WaitUntil([&] {
      return terminal.Screen().find("Enter area name") != std::string::npos &&
             (terminal.Mode().c_lflag & ICANON) == 0;
    })) << terminal.Screen();
    // The prompt is out when the cursor stands after it.
    ASSERT_TRUE(terminal.WaitUntil([&] {
      return terminal.Cursor().col == kPromptWidth % c.columns;
    })) << terminal.Screen();
    const int promptRow = terminal.Cursor().row - (kPromptWidth / c.columns);
    const int rowsTouched = (kPromptWidth + c.typed) / c.columns + 1;
    // The rows from the prompt's on show Text and nothing else.
    auto screenShows = [&](const std::string& text) {
      for (int row = 0; row < rowsTouched; ++row) {
        std::string part = text.size() > static_cast<std::size_t>(row * c.columns)
                               ? text.substr(row * c.columns, c.columns)
                               : "";
        part.erase(part.find_last_not_of(' ') + 1);
        if (terminal.Row(promptRow + row) != part) return false;
      }
      return true;
    };
    terminal.Send(typed);
    ASSERT_TRUE(terminal.WaitUntil([&] { return screenShows(kPrompt + typed); }))
        << terminal.Screen();
    terminal.Send(c.backspaces < 0 ? std::string(RunsWindowsBuild() ? "\x1b\x1b" : "\x1b")
                                   : std::string(c.backspaces, '\x7f'));
    const std::string left = c.backspaces < 0 ? "" : typed.substr(0, typed.size() - c.backspaces);
    ASSERT_TRUE(terminal.WaitUntil([&] { return screenShows(kPrompt + left); }))
        << terminal.Screen();
    terminal.Send(c.thenTyped);
    const std::string shown = kPrompt + answer;
    auto screenShowsAnswer = [&] { return screenShows(shown); };
    int end = static_cast<int>(shown.size());
    bool held = c.thenTyped.empty() ? c.backspaces == 0 : true;  // typing was the last key
    auto cursorAfterAnswer = [&] {
      VTermPos at = terminal.Cursor();
      if (held && end % c.columns == 0 && at.row == promptRow + end / c.columns - 1 &&
          at.col == c.columns - 1)
        return true;
      return at.row == promptRow + end / c.columns && at.col == end % c.columns;
    };
    // Wine's console draws the screen first and places the cursor after.
    EXPECT_TRUE(
        terminal.WaitUntil([&] { return screenShowsAnswer() && cursorAfterAnswer(); }, 3000))
        << terminal.Screen();
    VTermPos cursor = terminal.Cursor();
    if (held && end % c.columns == 0) {
      EXPECT_TRUE((cursor.row == promptRow + end / c.columns - 1 && cursor.col == c.columns - 1) ||
                  (cursor.row == promptRow + end / c.columns && cursor.col == 0))
          << cursor.row << "," << cursor.col;
    } else {
      EXPECT_EQ(cursor.row, promptRow + end / c.columns) << terminal.Screen();
      EXPECT_EQ(cursor.col, end % c.columns);
    }
    for (int i = kPromptWidth; i < end; ++i)
      EXPECT_EQ(terminal.Foreground(promptRow + i / c.columns, i % c.columns), kWhite) << i;
    terminal.Send("\r");  // the report may wrap: the file tells what was removed
    ASSERT_TRUE(terminal.WaitUntil([&] {
      return Occurrences(terminal.Screen(), "Enter area name") == 2 &&
             terminal.Cursor().col == kPromptWidth % c.columns;
    })) << terminal.Screen();
    AnswerEmptyAndExpectExit(terminal);
    EXPECT_EQ(Contents(dir, "SQUISH.CFG"), "EchoArea KEEP keep\r\n");
  }
}

// A tmux client on the session's pseudo-terminal whose one pane runs the
// program under test (the build TAGDROP_RUN names, where it names one).
// The session must start the client itself, so TAGDROP_RUN is set aside
// while it starts.
bool WriteTmuxClient(const ScratchDirectory& dir) {
  std::string program;
  for (const std::string& word : ProgramCommand(kBinary)) program += " '" + word + "'";
  return dir.Write("client",
                   "#!/bin/sh\nexec tmux -S '" + dir.PathOf("tmux.socket") +
                       "' -f /dev/null new-session -x 80 -y 25 \"" + program + "\"\n",
                   0755);
}

bool StartTmuxClient(TerminalSession& terminal) {
  const char* run = std::getenv("TAGDROP_RUN");
  const std::string saved = run != nullptr ? run : "";
  unsetenv("TAGDROP_RUN");
  bool started = terminal.Start();
  if (run != nullptr) setenv("TAGDROP_RUN", saved.c_str(), 1);
  return started;
}

// tmux passes an Esc on only when nothing follows it within its escape
// time, else joined to the next key: Esc then Enter must clear and end,
// Esc then letters clear and type them. The bytes go to a real tmux
// client on the pseudo-terminal, as a person's keys would.
TEST(Multiplexer, EscJoinedToTheNextKeyClearsTheAnswerFirst) {
  if (RunsWindowsBuild()) GTEST_SKIP() << "POSIX only: tmux runs the Linux build";
  if (std::system("command -v tmux >/dev/null") != 0) GTEST_SKIP() << "no tmux here";
  struct Case {
    const char* name;
    std::string afterEsc;  // sent 200 ms after the Esc, within tmux's 500 ms
    const char* removed;   // the area the answer named, or nullptr
  };
  const Case cases[] = {
      {"Esc then Enter: an empty answer, nothing removed", "\r", nullptr},
      {"Esc then a tag: only that tag", "TAG\r", "TAG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory dir;
    ASSERT_TRUE(dir.Write("SQUISH.CFG", "EchoArea WRONG wrong\r\nEchoArea TAG tag\r\n"));
    WriteBase(dir, "wrong");
    WriteBase(dir, "tag");
    const std::string socket = dir.PathOf("tmux.socket");
    ASSERT_TRUE(WriteTmuxClient(dir));
    TerminalSession terminal(dir.PathOf("client"), dir.Path());
    ASSERT_TRUE(StartTmuxClient(terminal));
    ASSERT_TRUE(terminal.WaitForText("Enter area name [enter - exit] :")) << terminal.Screen();
    terminal.Send("WRONG");
    ASSERT_TRUE(terminal.WaitForText("exit] : WRONG")) << terminal.Screen();
    terminal.Send("\x1b");
    terminal.Settle(200);  // the person's pause between Esc and the next key
    terminal.Send(c.afterEsc);
    if (c.removed != nullptr) {
      ASSERT_TRUE(terminal.WaitForText("Delete area : TAG [tag]")) << terminal.Screen();
      ASSERT_TRUE(terminal.WaitUntil([&] {
        return Occurrences(terminal.Screen(), "Enter area name [enter - exit] :") == 2;
      })) << terminal.Screen();
      terminal.Send("\r");
    }
    EXPECT_TRUE(terminal.WaitForExit()) << terminal.Screen();
    // The server may have ended with its last client already.
    [[maybe_unused]] int ended =
        std::system(("tmux -S '" + socket + "' kill-server 2>/dev/null").c_str());
    EXPECT_TRUE(BaseExists(dir, "wrong"));
    EXPECT_EQ(BaseExists(dir, "tag"), c.removed == nullptr);
    EXPECT_EQ(Contents(dir, "SQUISH.CFG"), c.removed == nullptr
                                               ? "EchoArea WRONG wrong\r\nEchoArea TAG tag\r\n"
                                               : "EchoArea WRONG wrong\r\n");
  }
}

// A paste shows in the field whatever line ends it holds, and only the
// Enter typed after it ends the answer; the terminal marks pastes while an
// answer is read and not while a pass runs.
TEST(Paste, IsTypedTextThatOnlyEnterEnds) {
  if (RunsWindowsBuild()) GTEST_SKIP() << "POSIX only: the Windows console marks no pastes";
  ScratchDirectory dir;
  const std::string config = "EchoArea FIDO.TEST fidotest\r\nEchoArea SYSOP sysop\r\n";
  ASSERT_TRUE(dir.Write("SQUISH.CFG", config));
  WriteBase(dir, "fidotest");
  WriteBase(dir, "sysop");
  TerminalSession terminal(kBinary, dir.Path());
  ASSERT_TRUE(terminal.Start());
  ASSERT_TRUE(WaitForAnswer(terminal)) << terminal.Screen();
  EXPECT_TRUE(terminal.PastesMarked());
  terminal.Paste("fido.test\rsysop\r\r\nrm x\n\x7f\x1b");
  ASSERT_TRUE(terminal.WaitForText(PromptRow("fido.testsysoprm x"))) << terminal.Screen();
  // a key typed after it: once it shows, all the paste did has shown
  terminal.Send("y");
  ASSERT_TRUE(terminal.WaitForText(PromptRow("fido.testsysoprm xy"))) << terminal.Screen();
  EXPECT_EQ(terminal.Screen().find("Delete area :"), std::string::npos) << terminal.Screen();
  terminal.Send("\x1b");
  ASSERT_TRUE(terminal.WaitUntil([&] { return terminal.Row(kPromptRow) == PromptRow(); }))
      << terminal.Screen();
  terminal.Paste("sysop");
  ASSERT_TRUE(terminal.WaitForText(PromptRow("sysop"))) << terminal.Screen();
  terminal.Send("\r");
  ASSERT_TRUE(terminal.WaitForText("Delete area : SYSOP [sysop]")) << terminal.Screen();
  ASSERT_TRUE(WaitForAnswer(terminal, kPromptRow + 4)) << terminal.Screen();
  AnswerEmptyAndExpectExit(terminal);
  EXPECT_TRUE(BaseExists(dir, "fidotest"));
  EXPECT_FALSE(BaseExists(dir, "sysop"));
  EXPECT_EQ(Contents(dir, "SQUISH.CFG"), "EchoArea FIDO.TEST fidotest\r\n");
}

// The same through a real tmux client, whose paste-buffer -p marks a paste
// only for a program that asked: lines, an empty one and a command, all
// read as one answer and none of them run.
TEST(Multiplexer, APasteNeverEndsTheAnswer) {
  if (RunsWindowsBuild()) GTEST_SKIP() << "POSIX only: tmux runs the Linux build";
  if (std::system("command -v tmux >/dev/null") != 0) GTEST_SKIP() << "no tmux here";
  ScratchDirectory dir;
  const std::string config = "EchoArea FIDO.TEST fidotest\r\nEchoArea SYSOP sysop\r\n";
  ASSERT_TRUE(dir.Write("SQUISH.CFG", config));
  WriteBase(dir, "fidotest");
  WriteBase(dir, "sysop");
  const std::string socket = dir.PathOf("tmux.socket");
  const std::string tmux = "tmux -S '" + socket + "' ";
  ASSERT_TRUE(WriteTmuxClient(dir));
  ASSERT_TRUE(dir.Write("pasted", "fido.test\nsysop\n\ntouch ran\n"));
  TerminalSession terminal(dir.PathOf("client"), dir.Path());
  ASSERT_TRUE(StartTmuxClient(terminal));
  ASSERT_TRUE(terminal.WaitForText("Enter area name [enter - exit] :")) << terminal.Screen();
  ASSERT_EQ(std::system((tmux + "load-buffer -b p '" + dir.PathOf("pasted") + "' && " + tmux +
                         "paste-buffer -p -b p")
                            .c_str()),
            0);
  ASSERT_TRUE(terminal.WaitForText("exit] : fido.testsysoptouch ran")) << terminal.Screen();
  terminal.Send("\x1b");
  terminal.Settle(600);  // past tmux's escape time, so the Esc goes alone
  ASSERT_FALSE(terminal.WaitForText("fido.test", 100)) << terminal.Screen();
  terminal.Send("\r");
  EXPECT_TRUE(terminal.WaitForExit()) << terminal.Screen();
  [[maybe_unused]] int ended = std::system((tmux + "kill-server 2>/dev/null").c_str());
  EXPECT_TRUE(BaseExists(dir, "fidotest"));
  EXPECT_TRUE(BaseExists(dir, "sysop"));
  EXPECT_FALSE(dir.Exists("ran"));
  EXPECT_EQ(Contents(dir, "SQUISH.CFG"), config);
}

// Standard output a pipe (tagdrop | tee log), typing at the terminal: the
// width comes from the terminal typed on, and an erase that would have to
// climb back over a row end, which a log cannot take, writes the prompt
// and the answer again on a fresh row.
TEST(WrappedErase, ThroughAPipeTheAnswerIsWrittenAgainWhereTheCursorCannotClimb) {
  if (RunsWindowsBuild()) GTEST_SKIP() << "POSIX only: a shell pipeline";
  ScratchDirectory dir;
  ASSERT_TRUE(dir.Write("SQUISH.CFG", "EchoArea ABCLAST base\r\nEchoArea ABCDLAST other\r\n"));
  ASSERT_TRUE(dir.Write("piped", std::string("#!/bin/sh\n'") + kBinary + "' | cat\n", 0755));
  SessionOptions narrow;
  narrow.columns = 40;
  TerminalSession terminal(dir.PathOf("piped"), dir.Path(), narrow);
  ASSERT_TRUE(terminal.Start());
  ASSERT_TRUE(terminal.WaitForText("Enter area name [enter - exit] :")) << terminal.Screen();
  terminal.Send("ABCDEFGH");  // G in the last column, H on the next row
  ASSERT_TRUE(terminal.WaitForText("\nH\n")) << terminal.Screen();
  terminal.Send(std::string(5, '\x7f'));
  terminal.Send("LAST");
  ASSERT_TRUE(terminal.WaitForText(kPrompt + "ABCLAST\n")) << terminal.Screen();
  terminal.Send("\r");
  ASSERT_TRUE(terminal.WaitForText("Delete area : ABCLAST [base]")) << terminal.Screen();
  terminal.Send("\r");
  ASSERT_TRUE(terminal.WaitForExit()) << terminal.Screen();
  EXPECT_EQ(Contents(dir, "SQUISH.CFG"), "EchoArea ABCDLAST other\r\n");
}

// A resize while the answer is typed writes the prompt and the answer
// again on a fresh row at the new width, so every later erase touches only
// cells written at that width; libvterm, as xterm and st, does not
// re-wrap what is on the screen.
TEST(WrappedErase, AResizeWritesTheAnswerAgainAtTheNewWidth) {
  if (RunsWindowsBuild())
    GTEST_SKIP() << "POSIX only: wine's console keeps its buffer width when the terminal is "
                    "resized, and the terminal wraps the buffer's longer rows itself";
  ScratchDirectory dir;
  ASSERT_TRUE(dir.Write("SQUISH.CFG", "EchoArea ABCD base\r\nEchoArea KEEP keep\r\n"));
  TerminalSession terminal(kBinary, dir.Path());
  ASSERT_TRUE(terminal.Start());
  ASSERT_TRUE(WaitForAnswer(terminal)) << terminal.Screen();
  terminal.Send("abx\x7f");  // an erase at the first width
  ASSERT_TRUE(terminal.WaitForText(PromptRow("ab") + "\n")) << terminal.Screen();
  terminal.Resize(25, 40);
  const int fresh = kPromptRow + 1;
  ASSERT_TRUE(terminal.WaitUntil([&] { return terminal.Row(fresh) == PromptRow("ab"); }))
      << terminal.Screen();
  terminal.Send("cdefghijkl");  // g in the last column, h to l on the next row
  ASSERT_TRUE(terminal.WaitUntil([&] { return terminal.Row(fresh + 1) == "hijkl"; }))
      << terminal.Screen();
  terminal.Send(std::string(8, '\x7f'));
  EXPECT_TRUE(terminal.WaitUntil(
      [&] { return terminal.Row(fresh) == kPrompt + "abcd" && terminal.Row(fresh + 1).empty(); },
      3000))
      << terminal.Screen();
  EXPECT_EQ(terminal.Cursor().row, fresh);
  EXPECT_EQ(terminal.Cursor().col, kPromptWidth + 4);
  // Grown back while the answer wraps: on one row again, and Esc wipes it.
  terminal.Send("efghijkl");
  ASSERT_TRUE(terminal.WaitUntil([&] { return terminal.Row(fresh + 1) == "hijkl"; }))
      << terminal.Screen();
  terminal.Resize(25, 80);
  const int grown = fresh + 2;
  ASSERT_TRUE(terminal.WaitUntil([&] { return terminal.Row(grown) == kPrompt + "abcdefghijkl"; }))
      << terminal.Screen();
  terminal.Send("\x1b");
  EXPECT_TRUE(terminal.WaitUntil([&] { return terminal.Row(grown) == PromptRow(); }))
      << terminal.Screen();
  EXPECT_EQ(terminal.Cursor().col, kPromptWidth);
  terminal.Send("abcd\r");
  ASSERT_TRUE(terminal.WaitForText("Delete area : ABCD [base]")) << terminal.Screen();
  ASSERT_TRUE(WaitForAnswer(terminal, grown + 4)) << terminal.Screen();
  AnswerEmptyAndExpectExit(terminal);
  EXPECT_EQ(Contents(dir, "SQUISH.CFG"), "EchoArea KEEP keep\r\n");
}

}  // namespace
