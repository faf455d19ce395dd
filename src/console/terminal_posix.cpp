// The console on a POSIX terminal (xterm-compatible, UTF-8).
//
// Sequences sent, and only when standard output is a terminal:
//   ESC [ {5;|25;} 30-37/90-97 m   foreground and blink of what follows;
//                                  never a background
//   ESC [ 0 ; {5;} 30-37/90-97 m   the same after a continue, from scratch
//   ESC D                          a line feed that follows no CR (index),
//                                  which keeps the column
//   ESC [ A, CR, ESC [ 999 C       to the last column of the row above, or
//                                  of this row when the cursor is held
//                                  there; a backspace would not wrap back
//   ESC [ 0 m                      on every end and stop, interrupts included
// Every other byte is drawn as its code page 866 character in UTF-8, or,
// where the locale's set is an 8-bit one (KOI8-R, CP1251, ISO-8859-5), in
// that set with '?' for a character it lacks; so no byte from SQUISH.CFG or
// the keyboard acts as a control sequence. Keys typed in such a set are
// taken back through the same table.
//
// From start to end the keyboard is in the reading mode: non-canonical,
// without echo, flow control or suspend character, CR and LF as typed;
// Ctrl-C and Ctrl-\ still raise their signals. Keys typed during a pass
// wait in the terminal for the next answer. The mode as it was is put back
// at every end (by the interrupt handlers too) and for a stop; a continue
// takes the terminal again and sends the colour of the moment again.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "console/charset.h"
#include "console/cp866.h"
#include "console/key_decoder.h"
#include "console/terminal.h"

namespace {

constexpr int kInput = 0;
constexpr int kOutput = 1;
constexpr int kTerminalDefault = -1;

bool outputIsTerminal = false;
bool inputIsTerminal = false;
int sentAttribute = kTerminalDefault;
bool atFirstColumn = false;  // straight after a CR

unsigned char output[4096];
std::size_t outputLength = 0;

// Shared with the signal handlers.
termios savedMode;
termios readingMode;
volatile sig_atomic_t keyboardTaken = 0;  // from TerminalOpen to TerminalClose
volatile sig_atomic_t colorsSent = 0;
volatile sig_atomic_t shownAttribute = 7;  // the colour of what is written now
volatile sig_atomic_t sizeChanged = 1;
volatile sig_atomic_t resizedWhileTyping = 0;  // cleared as each answer begins
bool stopsHandled = false;

// Where the next character goes, counted from the last CR; the cursor is
// held on the last column when the latest byte was a glyph that filled
// the row.
int lineCells = 0;
bool lastWasGlyph = false;
int columns = 0;

KeyDecoder decoder;
DecodedKeys pendingKeys;
int pendingIndex = 0;
unsigned char input[64];
ssize_t inputLength = 0;
ssize_t inputIndex = 0;
int inputError = 0;  // of the read that ended the input

void WriteAll(const char* data, std::size_t length) {
  while (length > 0) {
    ssize_t done = write(kOutput, data, length);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return;  // a console write has no failure to report
    data += done;
    length -= static_cast<std::size_t>(done);
  }
}

void Queue(const char* bytes, std::size_t length) {
  if (outputLength + length > sizeof output) TerminalFlush();
  for (std::size_t i = 0; i < length; ++i)
    output[outputLength++] = static_cast<unsigned char>(bytes[i]);
}

// Palette bits are blue, green, red; ANSI numbers are red, green, blue.
int AnsiForeground(int color) {
  int ansi = ((color & 1) << 2) | (color & 2) | ((color & 4) >> 2);
  return ((color & 8) ? 90 : 30) + ansi;
}

void AppendForeground(char* sequence, std::size_t& n, int attribute) {
  int foreground = AnsiForeground(attribute & 0x0F);
  sequence[n++] = static_cast<char>('0' + foreground / 10);
  sequence[n++] = static_cast<char>('0' + foreground % 10);
  sequence[n++] = 'm';
}

void QueueAttribute(unsigned char attribute) {
  char sequence[16];
  std::size_t n = 0;
  sequence[n++] = '\x1b';
  sequence[n++] = '[';
  bool blink = attribute & 0x80;
  bool wasBlinking = sentAttribute != kTerminalDefault && (sentAttribute & 0x80);
  if (blink != wasBlinking) {
    if (!blink) sequence[n++] = '2';
    sequence[n++] = '5';
    sequence[n++] = ';';
  }
  AppendForeground(sequence, n, attribute);
  Queue(sequence, n);
  sentAttribute = attribute;
  shownAttribute = attribute;
  colorsSent = 1;
}

bool CursorHeld() {
  int width = TerminalColumns();
  return lastWasGlyph && width > 0 && lineCells > 0 && lineCells % width == 0;
}

// A terminal's LF may also return the carriage (ONLCR); after a CR that
// changes nothing, elsewhere the index sequence keeps the column.
void QueueLineFeed() {
  if (atFirstColumn || !outputIsTerminal) {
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
}

// The locale's 8-bit set, where it has one; UTF-8 otherwise.
bool eightBit = false;
EightBitCharset charset;

void QueueGlyph(unsigned char byte) {
  if (eightBit) {
    Queue(reinterpret_cast<const char*>(&charset.shown[byte]), 1);
    ++lineCells;
    return;
  }
  unsigned char utf8[3];
  std::size_t n = EncodeUtf8(GlyphOfByte(byte), utf8);
  Queue(reinterpret_cast<const char*>(utf8), n);
  ++lineCells;
}

// Only async-signal-safe calls from here to the end of the namespace.

// A terminal that another job has in front is not ours to change.
bool InFront(int fd) {
  pid_t front = tcgetpgrp(fd);
  return front < 0 || front == getpgrp();  // < 0: not our controlling terminal
}

void SetMode(const termios& mode, int when) {
  while (tcsetattr(kInput, when, &mode) != 0 && errno == EINTR) {
  }
}

void PutModeBack() {
  if (keyboardTaken && InFront(kInput)) SetMode(savedMode, TCSANOW);
}

void ResetColors() {
  if (colorsSent) WriteAll("\x1b[0m", 4);
}

void SendCurrentColor() {
  if (!colorsSent) return;
  char sequence[16] = {'\x1b', '[', '0', ';'};
  std::size_t n = 4;
  if (shownAttribute & 0x80) {
    sequence[n++] = '5';
    sequence[n++] = ';';
  }
  AppendForeground(sequence, n, shownAttribute);
  WriteAll(sequence, n);
}

void SetHandler(int signal, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGTTOU);  // putting the mode back never stops us
  action.sa_flags = flags;
  sigaction(signal, &action, nullptr);
}

// Put the terminal back, then let the signal end the process as it would
// have without us.
void RestoreAndRaise(int signal) {
  int savedErrno = errno;
  PutModeBack();
  ResetColors();
  raise(signal);  // the handler was reset on entry; delivered on return
  errno = savedErrno;
}

// SIGTSTP: the shell gets its terminal back, then the stop as it would
// have been; SIGCONT arms this again.
void StopWithTerminalPutBack(int) {
  int savedErrno = errno;
  PutModeBack();
  ResetColors();
  SetHandler(SIGTSTP, SIG_DFL, 0);
  raise(SIGTSTP);  // blocked while here; stops the process on return
  errno = savedErrno;
}

void TakeTerminalAgain(int) {
  int savedErrno = errno;
  if (stopsHandled) SetHandler(SIGTSTP, StopWithTerminalPutBack, SA_RESTART);
  if (keyboardTaken && InFront(kInput)) SetMode(readingMode, TCSANOW);
  if (InFront(kOutput)) SendCurrentColor();
  errno = savedErrno;
}

void NoteNewSize(int) {
  sizeChanged = 1;
  resizedWhileTyping = 1;
}

bool IgnoredAtStart(int signal) {
  struct sigaction before {};
  return sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN;
}

// A signal ignored when we started (nohup, a background job) stays ignored.
void InstallSignalHandling() {
  const int interrupts[] = {SIGINT,  SIGQUIT, SIGTERM,   SIGHUP,  SIGALRM,
                            SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU};
  for (int signal : interrupts)
    if (!IgnoredAtStart(signal)) SetHandler(signal, RestoreAndRaise, SA_RESETHAND);
  stopsHandled = !IgnoredAtStart(SIGTSTP);
  if (stopsHandled) SetHandler(SIGTSTP, StopWithTerminalPutBack, SA_RESTART);
  SetHandler(SIGCONT, TakeTerminalAgain, SA_RESTART);
  SetHandler(SIGWINCH, NoteNewSize, SA_RESTART);
}

// The width is the typing terminal's: standard input, else the controlling
// terminal, else standard output; -1 when none is a terminal.
int widthSource = -1;

int FindWidthSource() {
  if (inputIsTerminal) return kInput;
  int fd = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) return fd;
  return outputIsTerminal ? kOutput : -1;
}

}  // namespace

void TerminalOpen() {
  outputIsTerminal = isatty(kOutput);
  inputIsTerminal = isatty(kInput);
  widthSource = FindWidthSource();
  eightBit = FindEightBitCharset(&charset);
  if (eightBit) decoder.eightBitTyped = charset.typed;
  InstallSignalHandling();
  if (!inputIsTerminal || tcgetattr(kInput, &savedMode) != 0) return;
  readingMode = savedMode;
  readingMode.c_lflag &= ~(ICANON | ECHO | IEXTEN);
  readingMode.c_lflag |= ISIG;
  readingMode.c_iflag &= ~(ICRNL | INLCR | IGNCR | IXON | ISTRIP);
  readingMode.c_cc[VMIN] = 1;
  readingMode.c_cc[VTIME] = 0;
  readingMode.c_cc[VSUSP] = _POSIX_VDISABLE;  // Ctrl-Z is read as a byte
  keyboardTaken = 1;
  SetMode(readingMode, TCSADRAIN);  // TCSADRAIN: keys typed ahead of us are kept
}

void TerminalClose() {
  TerminalFlush();
  if (keyboardTaken) {
    keyboardTaken = 0;
    SetMode(savedMode, TCSADRAIN);
  }
  ResetColors();
  colorsSent = 0;
  sentAttribute = kTerminalDefault;
}

unsigned char TerminalStartAttribute() {
  return 7;
}

void TerminalPut(unsigned char attribute, unsigned char byte) {
  switch (byte) {
    case 7:
      Queue("\a", 1);
      return;
    case 8:
      QueueBackspace();
      lastWasGlyph = false;
      return;
    case 10:
      QueueLineFeed();
      lastWasGlyph = false;
      return;
    case 13:
      Queue("\r", 1);
      atFirstColumn = true;
      lineCells = 0;
      lastWasGlyph = false;
      return;
    default:
      break;
  }
  atFirstColumn = false;
  if (outputIsTerminal && attribute != sentAttribute) QueueAttribute(attribute);
  QueueGlyph(byte);
  lastWasGlyph = true;
}

void TerminalFlush() {
  WriteAll(reinterpret_cast<const char*>(output), outputLength);
  outputLength = 0;
}

int TerminalColumns() {
  if (sizeChanged) {
    sizeChanged = 0;
    winsize size{};
    columns = widthSource >= 0 && ioctl(widthSource, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
  }
  return columns;
}

bool TerminalMovesCursor() {
  return outputIsTerminal;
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

bool TerminalInputIsInteractive() {
  return inputIsTerminal;
}

// The terminal is in the reading mode for the whole run. A size change
// during a pass changes nothing: the prompt went out at the new width.
void TerminalBeginInput() {
  resizedWhileTyping = 0;
}
void TerminalEndInput() {}

namespace {

enum class Wait { kReady, kTimedOut, kResized };

// Waits for a byte, or Milliseconds (-1: without end); a size change ends
// the wait. The flag is looked at with SIGWINCH blocked and ppoll lets it
// in, so a change that comes just before the wait still ends it.
Wait WaitForInput(int milliseconds) {
  sigset_t winch, others;
  sigemptyset(&winch);
  sigaddset(&winch, SIGWINCH);
  sigprocmask(SIG_BLOCK, &winch, &others);
  timespec limit{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  pollfd fd{kInput, POLLIN, 0};
  Wait result = Wait::kReady;
  for (;;) {
    if (resizedWhileTyping) {
      result = Wait::kResized;
      break;
    }
    int ready = ppoll(&fd, 1, milliseconds < 0 ? nullptr : &limit, &others);
    if (ready == 0) result = Wait::kTimedOut;
    if (ready >= 0 || errno != EINTR) break;  // the read tells an error
  }
  sigprocmask(SIG_SETMASK, &others, nullptr);
  return result;
}

// The next byte typed, or -1 when the keyboard is gone.
int NextInputByte() {
  if (inputIndex == inputLength) {
    do inputLength = read(kInput, input, sizeof input);
    while (inputLength < 0 && errno == EINTR);
    inputIndex = 0;
    if (inputLength <= 0) {
      if (inputLength < 0) inputError = errno;
      inputLength = 0;
      return -1;
    }
  }
  return input[inputIndex++];
}

}  // namespace

Key TerminalReadKey() {
  while (pendingIndex == pendingKeys.count) {
    pendingIndex = 0;
    if (inputIndex == inputLength) {
      int wait = KeyWaitMilliseconds(decoder);
      Wait waited = WaitForInput(wait > 0 ? wait : -1);
      if (waited == Wait::kResized) {
        resizedWhileTyping = 0;
        pendingKeys = DecodedKeys{};
        return Key{KeyKind::kResize, 0};
      }
      if (waited == Wait::kTimedOut) {
        pendingKeys = ExpireKeyWait(decoder);
        continue;
      }
    }
    int byte = NextInputByte();
    if (byte < 0) {
      pendingKeys = DecodedKeys{};
      return Key{KeyKind::kEndOfInput, 0};
    }
    pendingKeys = FeedKeyByte(decoder, static_cast<unsigned char>(byte));
  }
  return pendingKeys.keys[pendingIndex++];
}

// On an 8-bit set a byte with no code page 866 character is dropped, as
// when typed.
int TerminalReadByte() {
  for (;;) {
    unsigned char byte;
    ssize_t got;
    do got = read(kInput, &byte, 1);
    while (got < 0 && errno == EINTR);
    if (got < 0) inputError = errno;
    if (got != 1) return -1;
    if (!eightBit || byte < 128) return byte;
    if (charset.typed[byte - 128] != 0) return charset.typed[byte - 128];
  }
}

bool TerminalReadsUtf8() {
  return !eightBit;
}

int TerminalTakeInputError() {
  int error = inputError;
  inputError = 0;
  return error;
}
