// The console on Windows.
//
// On a console, each byte of text, and each other byte than 7, 8, 10 and
// 13, is written as the UTF-16 of its code page 866 character, so the screen shows the same
// characters whatever code page the console has, and no byte can act as
// a control (ESC never reaches the console). Colour is the console's
// text attribute: it is set only when it changes, and the attribute the
// console had is put back at every end, Ctrl-C and Ctrl-Break included.
// The foreground follows the background of the start-up cell as on a
// terminal (palette.h), whose intensity is kept; NO_COLOR set to a value:
// the console's own attribute throughout.
// The interrupt handler runs on a thread of its own; one lock keeps it and
// the writer apart, and once it has put the console back the console is
// closed to the writer: no attribute, no text, no mode after it.
// Keys come from ReadConsoleInputW as key-down events, and as the release
// of Alt that carries a character composed with it; a typed character
// becomes its code page 866 byte. A key pressed with Alt (AltGr, which
// comes as Alt with Ctrl, excepted) is Esc and then the key, as ESC and a
// key are on a terminal (wine's console makes Alt of them), and only CR
// is Enter. A change of the buffer's width while the answer is typed
// comes as the resize key.
//
// When standard output is not a console, the characters go out as UTF-8
// with no colour; when standard input is not a console, answers are read
// as plain lines. Both as on a POSIX terminal.
#include <windows.h>

#include "console/cp866.h"
#include "console/key_decoder.h"
#include "console/palette.h"
#include "console/terminal.h"

namespace {

HANDLE input = INVALID_HANDLE_VALUE;
HANDLE output = INVALID_HANDLE_VALUE;
bool inputIsConsole = false;
DWORD inputError = 0;  // of the read that ended the input
bool outputIsConsole = false;

unsigned char startAttribute = 7;  // of the cell under the cursor
// The start-up background's and NO_COLOR's say: which colours the console
// is told, and whether any.
Background background = Background::kDark;
bool colorsOn = true;
WORD consoleAttribute = 7;  // the console's own, put back at the end
int sentAttribute = -1;
volatile LONG attributeChanged = 0;
bool atFirstColumn = false;

DWORD savedInputMode = 0;
volatile LONG inputModeChanged = 0;

// Held around everything that reaches the console; closed is set under it.
SRWLOCK consoleLock = SRWLOCK_INIT;
bool closed = false;

class ConsoleGuard {
 public:
  ConsoleGuard() { AcquireSRWLockExclusive(&consoleLock); }
  ~ConsoleGuard() { ReleaseSRWLockExclusive(&consoleLock); }
  ConsoleGuard(const ConsoleGuard&) = delete;
  ConsoleGuard& operator=(const ConsoleGuard&) = delete;
};

// Characters of one attribute, not yet written (console), or UTF-8 bytes
// (anything else).
wchar_t wideRun[512];
DWORD wideLength = 0;
unsigned char plainRun[2048];
DWORD plainLength = 0;

// Repeats of a key held down, still to be handed out.
Key repeatedKey;
WORD repeatsLeft = 0;

void RestoreConsole() {
  if (InterlockedExchange(&inputModeChanged, 0)) SetConsoleMode(input, savedInputMode);
  if (InterlockedExchange(&attributeChanged, 0)) SetConsoleTextAttribute(output, consoleAttribute);
}

// Runs on a thread of its own at Ctrl-C or Ctrl-Break: puts the console
// back and closes it to the writer, then declines, so the system's default
// ends the process.
BOOL WINAPI DeclineInterrupt(DWORD) {
  ConsoleGuard guard;
  closed = true;
  RestoreConsole();
  return FALSE;
}

// Writes a queued run through Write (a WriteConsoleW or a WriteFile) until
// it is all out or the output fails, and empties the run.
template <typename Unit, typename WriteCall>
void WriteRun(const Unit* run, DWORD& length, WriteCall write) {
  const Unit* next = run;
  while (length > 0) {
    DWORD written = 0;
    if (!write(next, length, &written) || written == 0) break;
    next += written;
    length -= written;
  }
  length = 0;
}

void WriteWide() {
  WriteRun(wideRun, wideLength, [](const wchar_t* next, DWORD count, DWORD* written) {
    return WriteConsoleW(output, next, count, written, nullptr);
  });
}

void WritePlain() {
  WriteRun(plainRun, plainLength, [](const unsigned char* next, DWORD count, DWORD* written) {
    return WriteFile(output, next, count, written, nullptr);
  });
}

void QueueWide(wchar_t character) {
  if (wideLength == sizeof wideRun / sizeof wideRun[0]) WriteWide();
  wideRun[wideLength++] = character;
}

void QueuePlain(const unsigned char* bytes, std::size_t count) {
  if (plainLength + count > sizeof plainRun) WritePlain();
  for (std::size_t i = 0; i < count; ++i) plainRun[plainLength++] = bytes[i];
}

// Bit 7 is the background's intensity on the console (white, not light
// grey, under F0): it stays the start-up cell's, whatever the blink bit.
WORD ConsoleAttributeOf(unsigned char attribute) {
  unsigned char foreground = ShownColor(attribute & 0x0F, background);
  return static_cast<WORD>((attribute & 0x70) | (startAttribute & 0x80) | foreground);
}

void SetAttribute(unsigned char attribute) {
  if (!colorsOn || attribute == sentAttribute) return;
  WriteWide();  // what is queued keeps the attribute it was queued in
  InterlockedExchange(&attributeChanged, 1);
  SetConsoleTextAttribute(output, ConsoleAttributeOf(attribute));
  sentAttribute = attribute;
}

bool NoColorSet() {
  char value[2];
  DWORD length = GetEnvironmentVariableA("NO_COLOR", value, sizeof value);
  return length > 0;  // set and not empty; a longer value gives its length
}

// The console's line feed also returns the carriage; one that follows no
// carriage return keeps the column, so the column is set again after it.
void LineFeedKeepingColumn() {
  WriteWide();
  CONSOLE_SCREEN_BUFFER_INFO before;
  if (!GetConsoleScreenBufferInfo(output, &before)) {
    QueueWide(L'\n');
    return;
  }
  QueueWide(L'\n');
  WriteWide();
  CONSOLE_SCREEN_BUFFER_INFO after;
  if (!GetConsoleScreenBufferInfo(output, &after)) return;
  COORD position{before.dwCursorPosition.X, after.dwCursorPosition.Y};
  SetConsoleCursorPosition(output, position);
}

void GlyphOnConsole(unsigned char attribute, unsigned char byte);
void GlyphPlain(unsigned char byte);

void PutOnConsole(unsigned char attribute, unsigned char byte) {
  switch (byte) {
    case 7:
    case 8:
      QueueWide(byte);
      return;
    case 13:
      QueueWide(byte);
      atFirstColumn = true;
      return;
    case 10:
      if (atFirstColumn) {
        QueueWide(L'\n');
      } else {
        LineFeedKeepingColumn();
      }
      return;
    default:
      break;
  }
  GlyphOnConsole(attribute, byte);
}

void GlyphOnConsole(unsigned char attribute, unsigned char byte) {
  atFirstColumn = false;
  SetAttribute(attribute);
  QueueWide(static_cast<wchar_t>(GlyphOfByte(byte)));
}

void PutPlain(unsigned char byte) {
  if (byte == 7 || byte == 8 || byte == 10 || byte == 13) {
    QueuePlain(&byte, 1);
    return;
  }
  GlyphPlain(byte);
}

void GlyphPlain(unsigned char byte) {
  unsigned char utf8[3];
  QueuePlain(utf8, EncodeUtf8(GlyphOfByte(byte), utf8));
}

// Alt alone makes a combination; Alt with Ctrl is AltGr, which types.
// Esc keeps its meaning: the system takes Alt+Esc before a console sees
// it, and wine's console reports a lone Esc typed on a terminal as one.
bool AltCombination(const KEY_EVENT_RECORD& event) {
  DWORD keys = event.dwControlKeyState;
  bool alt = keys & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED);
  bool ctrl = keys & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED);
  return alt && !ctrl && event.wVirtualKeyCode != VK_ESCAPE;
}

// A character the console composes with Alt comes with the release of
// Alt, not with a key pressed: Alt and the digits of the numeric keypad,
// and a pasted character that has no key of its own on the layout.
bool CharacterOnAltRelease(const KEY_EVENT_RECORD& event) {
  return !event.bKeyDown && event.wVirtualKeyCode == VK_MENU && event.uChar.UnicodeChar != 0;
}

unsigned char AttributeUnderCursor() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(output, &info)) return 7;
  consoleAttribute = info.wAttributes;
  WORD cell = info.wAttributes;
  DWORD read = 0;
  if (!ReadConsoleOutputAttribute(output, &cell, 1, info.dwCursorPosition, &read) || read != 1)
    cell = info.wAttributes;
  return static_cast<unsigned char>(cell & 0xFF);
}

}  // namespace

void TerminalOpen() {
  input = GetStdHandle(STD_INPUT_HANDLE);
  output = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  inputIsConsole = GetConsoleMode(input, &mode) != 0;
  CONSOLE_SCREEN_BUFFER_INFO info;
  outputIsConsole = GetConsoleScreenBufferInfo(output, &info) != 0;
  if (outputIsConsole) startAttribute = AttributeUnderCursor();
  background = BackgroundOfPaletteColor(startAttribute >> 4);
  colorsOn = !NoColorSet();
  SetConsoleCtrlHandler(DeclineInterrupt, TRUE);
}

void TerminalClose() {
  TerminalFlush();
  ConsoleGuard guard;
  RestoreConsole();
  sentAttribute = -1;
}

unsigned char TerminalStartAttribute() {
  return startAttribute;
}

void TerminalPut(unsigned char attribute, unsigned char byte) {
  ConsoleGuard guard;
  if (closed) return;
  if (outputIsConsole) {
    PutOnConsole(attribute, byte);
  } else {
    PutPlain(byte);
  }
}

void TerminalPutGlyph(unsigned char attribute, unsigned char byte) {
  ConsoleGuard guard;
  if (closed) return;
  if (outputIsConsole) {
    GlyphOnConsole(attribute, byte);
  } else {
    GlyphPlain(byte);
  }
}

void TerminalFlush() {
  ConsoleGuard guard;
  if (closed) return;
  if (outputIsConsole) {
    WriteWide();
  } else {
    WritePlain();
  }
}

int TerminalInputByte(unsigned char byte) {
  return byte;
}

// A pipe's bytes are UTF-8 or code page 866, as on POSIX.
bool TerminalReadsUtf8() {
  return true;
}

bool TerminalMovesCursor() {
  return outputIsConsole;
}

int TerminalColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!outputIsConsole || !GetConsoleScreenBufferInfo(output, &info)) return 0;
  return info.dwSize.X;
}

int TerminalLineColumn() {
  ConsoleGuard guard;
  if (closed) return 0;
  CONSOLE_SCREEN_BUFFER_INFO info;
  WriteWide();
  if (!outputIsConsole || !GetConsoleScreenBufferInfo(output, &info)) return 0;
  return info.dwCursorPosition.X;
}

// The console moves the cursor to the next row as soon as the last column
// is written; one that holds it there is on the row already.
void TerminalCursorToEndOfRowAbove() {
  ConsoleGuard guard;
  if (closed) return;
  CONSOLE_SCREEN_BUFFER_INFO info;
  WriteWide();
  if (!outputIsConsole || !GetConsoleScreenBufferInfo(output, &info)) return;
  COORD position{static_cast<SHORT>(info.dwSize.X - 1), info.dwCursorPosition.Y};
  if (info.dwCursorPosition.X == 0 && position.Y > 0) --position.Y;
  SetConsoleCursorPosition(output, position);
  atFirstColumn = false;
}

bool TerminalInputIsInteractive() {
  return inputIsConsole;
}

// The console marks no pastes: the key events of one come together.
void TerminalExpectInput() {}

// Ctrl-C must reach the interrupt handling rather than come as a key, and
// a change of the buffer's size must come as an event.
void TerminalBeginInput() {
  ConsoleGuard guard;
  if (closed) return;
  DWORD mode = 0;
  if (!GetConsoleMode(input, &mode)) return;
  savedInputMode = mode;
  DWORD wanted = ENABLE_PROCESSED_INPUT | ENABLE_WINDOW_INPUT;
  if ((mode & wanted) == wanted) return;
  InterlockedExchange(&inputModeChanged, 1);
  if (!SetConsoleMode(input, mode | wanted)) InterlockedExchange(&inputModeChanged, 0);
}

void TerminalEndInput() {
  ConsoleGuard guard;
  if (InterlockedExchange(&inputModeChanged, 0)) SetConsoleMode(input, savedInputMode);
}

Key TerminalReadKey() {
  if (repeatsLeft > 0) {
    --repeatsLeft;
    return repeatedKey;
  }
  int width = TerminalColumns();
  for (;;) {
    INPUT_RECORD record;
    DWORD count = 0;
    if (!ReadConsoleInputW(input, &record, 1, &count)) {
      inputError = GetLastError();
      return Key{KeyKind::kEndOfInput, 0};
    }
    if (count == 1 && record.EventType == WINDOW_BUFFER_SIZE_EVENT &&
        record.Event.WindowBufferSizeEvent.dwSize.X != width)
      return Key{KeyKind::kRedraw, 0};
    if (count == 0 || record.EventType != KEY_EVENT) continue;
    const KEY_EVENT_RECORD& event = record.Event.KeyEvent;
    bool altRelease = CharacterOnAltRelease(event);
    if ((!event.bKeyDown && !altRelease) || event.uChar.UnicodeChar == 0) continue;  // no character
    repeatedKey = KeyOfCharacter(event.uChar.UnicodeChar);
    WORD repeats = event.wRepeatCount > 0 ? event.wRepeatCount : 1;
    if (!altRelease && AltCombination(event)) {
      repeatsLeft = repeats;
      return Key{KeyKind::kEscape, 0};
    }
    repeatsLeft = static_cast<WORD>(repeats - 1);
    return repeatedKey;
  }
}

int TerminalReadByte() {
  unsigned char byte = 0;
  DWORD got = 0;
  if (ReadFile(input, &byte, 1, &got, nullptr)) return got == 1 ? byte : -1;
  DWORD error = GetLastError();
  // A pipe whose writer has gone ends as a file does.
  if (error != ERROR_BROKEN_PIPE && error != ERROR_HANDLE_EOF) inputError = error;
  return -1;
}

int TerminalTakeInputError() {
  int error = static_cast<int>(inputError);
  inputError = 0;
  return error;
}
