// The output of the console on a POSIX terminal.
//
// Sequences sent, and only when standard output is a terminal and
// NO_COLOR is not set to a value:
//   ESC ] 11 ; ? ESC \ ESC [ c     at start, with the keyboard taken: the
//                                  background colour, then the terminal's
//                                  attributes, whose answer says that no
//                                  colour answer is coming; waited for a
//                                  short time. Not to the Linux console,
//                                  which would print the query.
//   ESC [ {5;|25;} 30-37/90-97 m   foreground and blink of what follows,
//                                  as palette.h maps it for the
//                                  background; never a background
//   ESC [ 0 ; {5;} 30-37/90-97 m   the same after a continue, from scratch
//   ESC [ 0 m                      on every end and stop, interrupts included
// (the wrap model's cursor moves are in terminal_wrap_posix.cpp). Every
// other byte, and every byte of text, is drawn as its code page 866
// character in UTF-8, or, where
// the locale's set is an 8-bit one (KOI8-R, CP1251, ISO-8859-5), in that
// set with '?' for a character it lacks; so no byte from SQUISH.CFG or the
// keyboard acts as a control sequence.
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "console/cp866.h"
#include "console/palette.h"
#include "console/terminal.h"
#include "console/terminal_posix.h"

namespace posix_terminal {

namespace {

constexpr int kTerminalDefault = -1;

bool outputIsTerminal = false;
bool colorsOn = false;  // a terminal, and no NO_COLOR
// Read by the handlers; set once at start.
volatile sig_atomic_t lightBackground = 0;
// An answer comes within a few milliseconds on a machine's own screen;
// over a slow link a late one is read as a key that does nothing.
constexpr int kAnswerWaitMs = 200;
unsigned char output[4096];
std::size_t outputLength = 0;

// The attribute the terminal was last told, kTerminalDefault before any;
// the handlers read it to reset or send it again.
volatile sig_atomic_t sentAttribute = kTerminalDefault;

bool eightBit = false;
EightBitCharset charset;

void WriteAll(const char* data, std::size_t length) {
  WriteAllTo(kOutput, data, length);
}

// Palette bits are blue, green, red; ANSI numbers are red, green, blue.
int AnsiForeground(int color) {
  int ansi = ((color & 1) << 2) | (color & 2) | ((color & 4) >> 2);
  return ((color & 8) ? 90 : 30) + ansi;
}

// The SGR number of the colour an attribute shows.
int ShownForeground(int attribute) {
  Background background = lightBackground ? Background::kLight : Background::kDark;
  return AnsiForeground(ShownColor(static_cast<unsigned char>(attribute & 0x0F), background));
}

void AppendForeground(char* sequence, std::size_t& n, int attribute) {
  int foreground = ShownForeground(attribute);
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
  // The Linux console shows a bright colour (90-97) as bold, and a normal
  // one (30-37) after it leaves bold on: normal intensity is asked for.
  bool wasBright = sentAttribute != kTerminalDefault && ShownForeground(sentAttribute) >= 90;
  if (wasBright && ShownForeground(attribute) < 90) {
    sequence[n++] = '2';
    sequence[n++] = '2';
    sequence[n++] = ';';
  }
  AppendForeground(sequence, n, attribute);
  Queue(sequence, n);
  sentAttribute = attribute;
}

void QueueGlyph(unsigned char byte) {
  if (eightBit) {
    Queue(reinterpret_cast<const char*>(&charset.shown[byte]), 1);
    return;
  }
  unsigned char utf8[3];
  std::size_t n = EncodeUtf8(GlyphOfByte(byte), utf8);
  Queue(reinterpret_cast<const char*>(utf8), n);
}

}  // namespace

void WriteAllTo(int fd, const char* data, std::size_t length) {
  while (length > 0) {
    ssize_t done = write(fd, data, length);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return;  // a console write has no failure to report
    data += done;
    length -= static_cast<std::size_t>(done);
  }
}

// A terminal that would print the query rather than answer it, or says
// it takes no control sequences, is not asked.
bool MayAsk() {
  const char* term = getenv("TERM");
  return term == nullptr || (strncmp(term, "linux", 5) != 0 && strcmp(term, "dumb") != 0);
}

void ChooseColors(bool keyboardTaken) {
  const char* noColor = getenv("NO_COLOR");
  colorsOn = outputIsTerminal && (noColor == nullptr || noColor[0] == 0);
  if (!colorsOn) return;
  Background background = Background::kDark;  // what the colours were made for
  BackgroundOfColorFgBg(getenv("COLORFGBG"), &background);
  if (keyboardTaken && MayAsk()) {
    static const char kQuery[] = "\x1b]11;?\x1b\\\x1b[c";
    WriteAll(kQuery, sizeof kQuery - 1);
    Background answered;
    if (ReadBackgroundAnswer(kAnswerWaitMs, &answered)) background = answered;
  }
  lightBackground = background == Background::kLight;
}

void OpenOutput() {
  outputIsTerminal = isatty(kOutput);
  eightBit = FindEightBitCharset(&charset);
}

bool OutputIsTerminal() {
  return outputIsTerminal;
}

void Queue(const char* bytes, std::size_t length) {
  if (outputLength + length > sizeof output) TerminalFlush();
  for (std::size_t i = 0; i < length; ++i)
    output[outputLength++] = static_cast<unsigned char>(bytes[i]);
}

const EightBitCharset* EightBitSet() {
  return eightBit ? &charset : nullptr;
}

void ResetColors() {
  if (sentAttribute != kTerminalDefault) WriteAll("\x1b[0m", 4);
}

void SendCurrentColor() {
  if (sentAttribute == kTerminalDefault) return;
  char sequence[16] = {'\x1b', '[', '0', ';'};
  std::size_t n = 4;
  if (sentAttribute & 0x80) {
    sequence[n++] = '5';
    sequence[n++] = ';';
  }
  AppendForeground(sequence, n, sentAttribute);
  WriteAll(sequence, n);
}

void ForgetColors() {
  sentAttribute = kTerminalDefault;
}

}  // namespace posix_terminal

using namespace posix_terminal;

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
      return;
    case 10:
      QueueLineFeed();
      return;
    case 13:
      QueueCarriageReturn();
      return;
    default:
      TerminalPutGlyph(attribute, byte);
      return;
  }
}

void TerminalPutGlyph(unsigned char attribute, unsigned char byte) {
  if (colorsOn && attribute != sentAttribute) QueueAttribute(attribute);
  QueueGlyph(byte);
  NoteGlyph();
}

void TerminalFlush() {
  WriteAll(reinterpret_cast<const char*>(output), outputLength);
  outputLength = 0;
}

bool TerminalMovesCursor() {
  return outputIsTerminal;
}
