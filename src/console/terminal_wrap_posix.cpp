// Where the cursor stands on a POSIX terminal, so that an erase can climb
// back over the end of a row: a backspace does not wrap back on xterm, VTE,
// the Linux console or most others.
//
// Sequences sent, and only when standard output is a terminal:
//   ESC D                          a line feed that follows no CR (index),
//                                  which keeps the column
//   ESC [ A, CR, ESC [ 999 C       to the last column of the row above, or
//                                  of this row when the cursor is held
//                                  there
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "console/terminal.h"
#include "console/terminal_posix.h"

namespace posix_terminal {

namespace {

// The width is the typing terminal's: standard input, else the controlling
// terminal, else standard output; -1 when none is a terminal.
int widthSource = -1;
volatile sig_atomic_t sizeChanged = 1;
int columns = 0;

// Where the next character goes, counted from the last CR; the cursor is
// held on the last column when the latest byte was a glyph that filled
// the row.
int lineCells = 0;
bool lastWasGlyph = false;
bool atFirstColumn = false;  // straight after a CR

bool CursorHeld() {
  int width = TerminalColumns();
  return lastWasGlyph && width > 0 && lineCells > 0 && lineCells % width == 0;
}

}  // namespace

void OpenWrapModel(bool inputIsTerminal, bool outputIsTerminal) {
  if (inputIsTerminal) {
    widthSource = kInput;
    return;
  }
  widthSource = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (widthSource < 0 && outputIsTerminal) widthSource = kOutput;
}

void NoteSizeChanged() {
  sizeChanged = 1;
}

void QueueCarriageReturn() {
  Queue("\r", 1);
  atFirstColumn = true;
  lineCells = 0;
  lastWasGlyph = false;
}

// A terminal's LF may also return the carriage (ONLCR); after a CR that
// changes nothing, elsewhere the index sequence keeps the column.
void QueueLineFeed() {
  lastWasGlyph = false;
  if (atFirstColumn || !OutputIsTerminal()) {
    Queue("\n", 1);
    return;
  }
  if (CursorHeld()) --lineCells;  // the cursor leaves the held column as it is
  Queue("\033D", 2);
}

// Held on the last column, the cursor steps to the column before it.
void QueueBackspace() {
  int width = TerminalColumns();
  if (CursorHeld())
    lineCells = lineCells > 1 ? lineCells - 2 : 0;
  else if (lineCells > 0 && (width == 0 || lineCells % width != 0))
    --lineCells;
  Queue("\b", 1);
  lastWasGlyph = false;
}

void NoteGlyph() {
  ++lineCells;
  lastWasGlyph = true;
  atFirstColumn = false;
}

}  // namespace posix_terminal

using namespace posix_terminal;

int TerminalColumns() {
  if (sizeChanged) {
    sizeChanged = 0;
    winsize size{};
    columns = widthSource >= 0 && ioctl(widthSource, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
  }
  return columns;
}

int TerminalLineColumn() {
  return lineCells;
}

void TerminalCursorToEndOfRowAbove() {
  if (!CursorHeld()) Queue("\x1b[A", 3);
  Queue("\r\x1b[999C", 7);
  if (lineCells > 0) --lineCells;
  lastWasGlyph = false;
  atFirstColumn = false;
}
