// The console on a POSIX terminal (xterm-compatible, UTF-8).
//
// Sequences sent, and only when standard output is a terminal:
//   ESC [ {5;|25;} 30-37/90-97 m   foreground and blink of what follows;
//                                  never a background
//   ESC D                          a line feed that follows no CR (index),
//                                  which keeps the column
//   ESC [ 0 m                      on every end, interrupts included
// Every other byte is drawn as its code page 866 character in UTF-8, so no
// byte from SQUISH.CFG or the keyboard acts as a control sequence.
//
// While an answer is typed the terminal is non-canonical without echo and
// without a suspend character; the mode is put back before the answer
// returns, and by the interrupt handlers before the process ends.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include "console/cp866.h"
#include "console/key_decoder.h"
#include "console/terminal.h"

namespace {

constexpr int kInput = 0;
constexpr int kOutput = 1;
constexpr int kEscapeWaitMs = 50;
constexpr int kTerminalDefault = -1;

bool outputIsTerminal = false;
bool inputIsTerminal = false;
int sentAttribute = kTerminalDefault;
bool atFirstColumn = false;  // straight after a CR

unsigned char output[4096];
std::size_t outputLength = 0;

termios savedMode;
volatile sig_atomic_t modeChanged = 0;
volatile sig_atomic_t colorsSent = 0;

KeyDecoder decoder;
DecodedKeys pendingKeys;
int pendingIndex = 0;
unsigned char input[64];
ssize_t inputLength = 0;
ssize_t inputIndex = 0;

void WriteAll(const unsigned char* data, std::size_t length) {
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
  for (std::size_t i = 0; i < length; ++i) output[outputLength++] = static_cast<unsigned char>(bytes[i]);
}

// Palette bits are blue, green, red; ANSI numbers are red, green, blue.
int AnsiForeground(unsigned char color) {
  int ansi = ((color & 1) << 2) | (color & 2) | ((color & 4) >> 2);
  return ((color & 8) ? 90 : 30) + ansi;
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
  int foreground = AnsiForeground(attribute & 0x0F);
  sequence[n++] = static_cast<char>('0' + foreground / 10);
  sequence[n++] = static_cast<char>('0' + foreground % 10);
  sequence[n++] = 'm';
  Queue(sequence, n);
  sentAttribute = attribute;
  colorsSent = 1;
}

// A terminal's LF may also return the carriage (ONLCR); after a CR that
// changes nothing, elsewhere the index sequence keeps the column.
void QueueLineFeed() {
  if (atFirstColumn || !outputIsTerminal)
    Queue("\n", 1);
  else
    Queue("\x1b" "D", 2);
}

void QueueGlyph(unsigned char byte) {
  unsigned char utf8[3];
  std::size_t n = EncodeUtf8(GlyphOfByte(byte), utf8);
  Queue(reinterpret_cast<const char*>(utf8), n);
}

void RestoreMode() {
  if (modeChanged) tcsetattr(kInput, TCSANOW, &savedMode);
}

// Only async-signal-safe calls: put the terminal back, then let the signal
// end the process as it would have without us.
void RestoreAndRaise(int signal) {
  int savedErrno = errno;
  RestoreMode();
  if (colorsSent) {
    ssize_t ignored = write(kOutput, "\x1b[0m", 4);
    (void)ignored;
  }
  raise(signal);  // the handler was reset on entry; delivered on return
  errno = savedErrno;
}

void InstallInterruptHandling() {
  struct sigaction action {};
  action.sa_handler = RestoreAndRaise;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;
  const int interrupts[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
  for (int signal : interrupts) {
    struct sigaction before {};
    // A signal ignored when we started (nohup, a background job) stays ignored.
    if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    sigaction(signal, &action, nullptr);
  }
}

}  // namespace

void TerminalOpen() {
  outputIsTerminal = isatty(kOutput);
  inputIsTerminal = isatty(kInput);
  InstallInterruptHandling();
}

void TerminalClose() {
  TerminalFlush();
  RestoreMode();
  modeChanged = 0;
  if (colorsSent) WriteAll(reinterpret_cast<const unsigned char*>("\x1b[0m"), 4);
  colorsSent = 0;
  sentAttribute = kTerminalDefault;
}

unsigned char TerminalStartAttribute() { return 7; }

void TerminalPut(unsigned char attribute, unsigned char byte) {
  switch (byte) {
    case 7: Queue("\a", 1); return;
    case 8: Queue("\b", 1); return;
    case 10: QueueLineFeed(); return;
    case 13:
      Queue("\r", 1);
      atFirstColumn = true;
      return;
    default: break;
  }
  atFirstColumn = false;
  if (outputIsTerminal && attribute != sentAttribute) QueueAttribute(attribute);
  QueueGlyph(byte);
}

void TerminalFlush() {
  WriteAll(output, outputLength);
  outputLength = 0;
}

bool TerminalInputIsInteractive() { return inputIsTerminal; }

void TerminalBeginInput() {
  if (tcgetattr(kInput, &savedMode) != 0) return;
  termios typing = savedMode;
  typing.c_lflag &= ~(ICANON | ECHO | IEXTEN);
  typing.c_iflag &= ~(ICRNL | INLCR | IGNCR);
  typing.c_cc[VMIN] = 1;
  typing.c_cc[VTIME] = 0;
  typing.c_cc[VSUSP] = _POSIX_VDISABLE;  // Ctrl-Z is read as a byte
  modeChanged = 1;
  // TCSADRAIN keeps keys typed ahead of the prompt.
  if (tcsetattr(kInput, TCSADRAIN, &typing) != 0) modeChanged = 0;
}

void TerminalEndInput() {
  if (modeChanged) tcsetattr(kInput, TCSADRAIN, &savedMode);
  modeChanged = 0;
}

namespace {

bool InputArrivesWithin(int milliseconds) {
  pollfd fd{kInput, POLLIN, 0};
  int ready;
  do ready = poll(&fd, 1, milliseconds);
  while (ready < 0 && errno == EINTR);
  return ready != 0;
}

// The next byte typed, or -1 when the keyboard is gone.
int NextInputByte() {
  if (inputIndex == inputLength) {
    do inputLength = read(kInput, input, sizeof input);
    while (inputLength < 0 && errno == EINTR);
    inputIndex = 0;
    if (inputLength <= 0) {
      inputLength = 0;
      return -1;
    }
    // An LF after a CR of an earlier read is an Enter of its own: typed
    // ahead while the terminal was in line mode, it arrives as LF alone.
    decoder.lastWasCarriageReturn = false;
  }
  return input[inputIndex++];
}

}  // namespace

Key TerminalReadKey() {
  while (pendingIndex == pendingKeys.count) {
    pendingIndex = 0;
    if (KeyDecoderWaiting(decoder) && inputIndex == inputLength && !InputArrivesWithin(kEscapeWaitMs)) {
      pendingKeys = ExpireKeyWait(decoder);
      continue;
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

int TerminalReadByte() {
  unsigned char byte;
  ssize_t got;
  do got = read(kInput, &byte, 1);
  while (got < 0 && errno == EINTR);
  return got == 1 ? byte : -1;
}
