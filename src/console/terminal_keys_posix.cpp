// Keys from a POSIX terminal, and answers from a pipe. The terminal's
// bytes go through the key decoder (key_decoder.h); a size change or a
// continue after a stop while an answer is typed comes as the redraw key.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include "console/key_decoder.h"
#include "console/palette.h"
#include "console/terminal.h"
#include "console/terminal_posix.h"

namespace {

using namespace posix_terminal;

KeyDecoder decoder;
DecodedKeys pendingKeys;
int pendingIndex = 0;
unsigned char input[256];  // room for keys typed while the terminal is asked at start
ssize_t inputLength = 0;
ssize_t inputIndex = 0;
int inputError = 0;                           // of the read that ended the input
volatile sig_atomic_t redrawWhileTyping = 0;  // cleared as each answer begins
const EightBitCharset* eightBit = nullptr;    // the locale's set, or UTF-8

int MillisecondsSince(const timespec& start) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int>((now.tv_sec - start.tv_sec) * 1000 +
                          (now.tv_nsec - start.tv_nsec) / 1000000);
}

}  // namespace

namespace posix_terminal {

void OpenKeys(const EightBitCharset* charset) {
  eightBit = charset;
  if (charset != nullptr) decoder.eightBitTyped = charset->typed;
}

// The answer stays in the buffer with the keys: the decoder reads it as a
// key that does nothing.
bool ReadBackgroundAnswer(int milliseconds, Background* background) {
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    Reply reply = FindBackgroundReply(input, static_cast<std::size_t>(inputLength), background);
    if (reply != Reply::kNothingYet) return reply == Reply::kBackground;
    int left = milliseconds - MillisecondsSince(start);
    if (left <= 0 || inputLength == static_cast<ssize_t>(sizeof input)) return false;
    pollfd fd{kInput, POLLIN, 0};
    int ready = poll(&fd, 1, left);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    ssize_t got = read(kInput, input + inputLength, sizeof input - inputLength);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;  // the first read of keys meets it again
    inputLength += got;
  }
}

void NoteRedrawWhileTyping() {
  redrawWhileTyping = 1;
}

}  // namespace posix_terminal

// The terminal is in the reading mode for the whole run. A size change
// during a pass changes nothing: the prompt went out at the new width.
// Pastes are marked only while an answer is read: what runs after us must
// not get marks it never asked for.
void TerminalExpectInput() {
  MarkPastes(true);
}
void TerminalBeginInput() {
  redrawWhileTyping = 0;
  MarkPastes(true);
}
void TerminalEndInput() {
  MarkPastes(false);
}

namespace {

enum class Wait { kReady, kTimedOut, kRedraw };

// Waits for a byte, or Milliseconds (-1: without end); a size change or a
// continue ends the wait. The flag is looked at with their signals blocked
// and ppoll lets them in, so one that comes just before the wait still
// ends it.
Wait WaitForInput(int milliseconds) {
  sigset_t redraws, others;
  sigemptyset(&redraws);
  sigaddset(&redraws, SIGWINCH);
  sigaddset(&redraws, SIGCONT);
  sigprocmask(SIG_BLOCK, &redraws, &others);
  timespec limit{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  pollfd fd{kInput, POLLIN, 0};
  Wait result = Wait::kReady;
  for (;;) {
    if (redrawWhileTyping) {
      result = Wait::kRedraw;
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
      if (waited == Wait::kRedraw) {
        redrawWhileTyping = 0;
        pendingKeys = DecodedKeys{};
        return Key{KeyKind::kRedraw, 0};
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
    int taken = TerminalInputByte(byte);
    if (taken >= 0) return taken;
  }
}

int TerminalInputByte(unsigned char byte) {
  if (eightBit == nullptr || byte < 128) return byte;
  return eightBit->typed[byte - 128] != 0 ? eightBit->typed[byte - 128] : -1;
}

bool TerminalReadsUtf8() {
  return eightBit == nullptr;
}

int TerminalTakeInputError() {
  int error = inputError;
  inputError = 0;
  return error;
}
