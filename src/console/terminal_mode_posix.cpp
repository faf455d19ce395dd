// The mode of a POSIX terminal, and the signals that put it back.
//
// From start to end the keyboard is in the reading mode: non-canonical,
// without echo, flow control or suspend character, CR and LF as typed;
// Ctrl-C and Ctrl-\ still raise their signals. Keys typed during a pass
// wait in the terminal for the next answer. The mode as it was is put back
// at every end (by the interrupt handlers too) and for a stop; a continue
// takes the terminal again and sends the colour of the moment again.
//
// Sequences sent to the terminal typed on:
//   ESC [ ? 2004 h   while an answer is read: a paste comes between marks
//   ESC [ ? 2004 l   when the answer ends, and at every end and stop
#include <errno.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include "console/terminal.h"
#include "console/terminal_posix.h"

namespace {

using namespace posix_terminal;

bool inputIsTerminal = false;

// Shared with the signal handlers.
termios savedMode;
termios readingMode;
volatile sig_atomic_t keyboardTaken = 0;  // from TerminalOpen to TerminalClose
volatile sig_atomic_t pastesMarked = 0;   // the terminal was told to mark pastes
bool stopsHandled = false;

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

// The terminal typed on: the output's when it is one, so the marks keep
// their place among what is written there.
int TypingTerminal() {
  return OutputIsTerminal() ? kOutput : kInput;
}

void SendPasteMarking(bool on) {
  if (on)
    WriteAllTo(TypingTerminal(), "\x1b[?2004h", 8);
  else
    WriteAllTo(TypingTerminal(), "\x1b[?2004l", 8);
}

void PutModeBack() {
  if (!keyboardTaken || !InFront(kInput)) return;
  if (pastesMarked) SendPasteMarking(false);
  SetMode(savedMode, TCSANOW);
}

void SetHandler(int signal, void (*handler)(int), int flags, struct sigaction* before = nullptr) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGTTOU);  // putting the mode back never stops us
  action.sa_flags = flags;
  sigaction(signal, &action, before);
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
  if (keyboardTaken && InFront(kInput)) {
    SetMode(readingMode, TCSANOW);
    if (pastesMarked) SendPasteMarking(true);
  }
  if (InFront(kOutput)) SendCurrentColor();
  NoteRedrawWhileTyping();  // the shell wrote over the field meanwhile
  errno = savedErrno;
}

void NoteNewSize(int) {
  NoteSizeChanged();
  NoteRedrawWhileTyping();
}

// A signal ignored when we started (nohup, a background job) is ignored
// again, which also drops one that came meanwhile; true when it is handled.
bool HandleUnlessIgnored(int signal, void (*handler)(int), int flags) {
  struct sigaction before {};
  SetHandler(signal, handler, flags, &before);
  if (before.sa_handler != SIG_IGN) return true;
  sigaction(signal, &before, nullptr);
  return false;
}

// Each handler set in one call that also gives the one before it; the
// signals wait meanwhile, so one that was ignored never reaches a handler.
void InstallSignalHandling() {
  const int interrupts[] = {SIGINT,  SIGQUIT, SIGTERM,   SIGHUP,  SIGALRM,
                            SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU};
  sigset_t all, before;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &before);
  for (int signal : interrupts) HandleUnlessIgnored(signal, RestoreAndRaise, SA_RESETHAND);
  stopsHandled = HandleUnlessIgnored(SIGTSTP, StopWithTerminalPutBack, SA_RESTART);
  SetHandler(SIGCONT, TakeTerminalAgain, SA_RESTART);
  SetHandler(SIGWINCH, NoteNewSize, SA_RESTART);
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

// SavedMode is read once, by the look that tells a terminal.
void TakeKeyboard() {
  if (!inputIsTerminal) return;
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

}  // namespace

namespace posix_terminal {

void MarkPastes(bool on) {
  if (!keyboardTaken || pastesMarked == on) return;
  TerminalFlush();
  // The flag is set while the marking is on in the terminal or about to
  // be, so a stop at any point takes it off and a continue puts it back.
  if (on) pastesMarked = 1;
  SendPasteMarking(on);
  if (!on) pastesMarked = 0;
}

}  // namespace posix_terminal

void TerminalOpen() {
  inputIsTerminal = tcgetattr(kInput, &savedMode) == 0;
  OpenOutput();
  OpenWrapModel(inputIsTerminal, OutputIsTerminal());
  OpenKeys(EightBitSet());
  // With neither end a terminal the handlers would have nothing to put
  // back: each signal does what it would without them.
  if (inputIsTerminal || OutputIsTerminal()) InstallSignalHandling();
  TakeKeyboard();
  ChooseColors(keyboardTaken);
}

void TerminalClose() {
  TerminalFlush();
  MarkPastes(false);
  if (keyboardTaken) {
    keyboardTaken = 0;
    SetMode(savedMode, TCSADRAIN);
  }
  ResetColors();
  ForgetColors();
}

bool TerminalInputIsInteractive() {
  return inputIsTerminal;
}
