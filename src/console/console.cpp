#include "console/console.h"

#include <cstddef>

#include "console/cp866.h"
#include "console/terminal.h"
#include "text/character_codes.h"

namespace {

unsigned char currentAttribute = 7;

constexpr unsigned char kBackspace = 8;
constexpr unsigned char kMaxAnswer = 126;

// Where the answer's first character went, as TerminalLineColumn counts.
int typingStart = 0;

// What the current row holds since its line end, each byte with its
// attribute: the prompt, written again with the answer on a fresh row.
ShortString rowText;
unsigned char rowAttributes[kShortStringCapacity];

void PutOnRow(unsigned char byte) {
  if (rowText.length < kShortStringCapacity) {
    rowAttributes[rowText.length] = currentAttribute;
    rowText.bytes[rowText.length++] = byte;
  }
  TerminalPutGlyph(currentAttribute, byte);
}

}  // namespace

void OpenConsole() {
  TerminalOpen();
  currentAttribute = TerminalStartAttribute();
}

void CloseConsole() {
  TerminalClose();
}

void SetForeground(unsigned char color) {
  if (color > 15) color = static_cast<unsigned char>(color % 16 + 128);
  currentAttribute = static_cast<unsigned char>((currentAttribute & 0x70) | color);
}

void WriteText(const ShortString& text) {
  for (unsigned i = 0; i < text.length; ++i) PutOnRow(text.bytes[i]);
  TerminalFlush();
}

namespace {

// The class of a byte, which picks its colour in WriteColored.
enum class CharClass { kSymbol, kPlain, kCapital };

CharClass ClassOf(unsigned char b) {
  if ((b >= 33 && b <= 47) || (b >= 58 && b <= 64) || (b >= 91 && b <= 96) || b == 254)
    return CharClass::kSymbol;
  if ((b >= 65 && b <= 90) || (b >= 128 && b <= 159)) return CharClass::kCapital;
  return CharClass::kPlain;
}

void EndLine() {
  TerminalPut(currentAttribute, kCarriageReturn);
  TerminalPut(currentAttribute, kLineFeed);
  TerminalFlush();
  rowText.length = 0;
}

// The inner step for a symbol character.
void WriteSymbol(unsigned char ch, unsigned char symbolColor) {
  SetForeground(symbolColor);
  PutOnRow(ch);
}

// 0 stands for the default colour, light grey; the test looks at all 16 bits.
unsigned char ColorOrDefault(int16_t color) {
  return color == 0 ? 7 : static_cast<unsigned char>(color & 0xFF);
}

}  // namespace

void WriteColored(ShortString text, int16_t symbolColor, int16_t plainColor, int16_t capitalColor) {
  unsigned char symbol = ColorOrDefault(symbolColor);
  unsigned char plain = ColorOrDefault(plainColor);
  unsigned char capital = ColorOrDefault(capitalColor);
  for (unsigned i = 0; i < text.length; ++i) {
    unsigned char ch = text.bytes[i];
    CharClass cls = ClassOf(ch);
    if (cls == CharClass::kSymbol) {
      WriteSymbol(ch, symbol);
      continue;
    }
    SetForeground(cls == CharClass::kCapital ? capital : plain);
    PutOnRow(ch);
  }
  EndLine();  // sends the whole line at once
}

void NewLine() {
  SetForeground(7);
  EndLine();
}

namespace {

// True when the held character at Index stands in the last column of its
// row, so that the cursor after it is at the first column of the next.
bool InLastColumn(int index) {
  int columns = TerminalColumns();
  return columns > 1 && (typingStart + index) % columns == columns - 1;
}

// The prompt and the answer held, on a fresh row: every later erase then
// touches only cells written at the width the screen has now.
void WriteAnswerAgain(const ShortString& line) {
  TerminalPut(currentAttribute, kCarriageReturn);
  TerminalPut(currentAttribute, kLineFeed);
  for (unsigned i = 0; i < rowText.length; ++i)
    TerminalPutGlyph(rowAttributes[i], rowText.bytes[i]);
  typingStart = TerminalLineColumn();
  for (unsigned i = 0; i < line.length; ++i) TerminalPut(currentAttribute, line.bytes[i]);
}

// A backspace does not wrap back from the first column on most terminals,
// so a character in the last column is reached by moving the cursor; where
// the cursor cannot be moved (a log through tee), on a fresh row.
void EraseLastCharacter(ShortString& line) {
  --line.length;
  if (!InLastColumn(line.length)) {
    TerminalPut(currentAttribute, kBackspace);
    TerminalPut(currentAttribute, ' ');
    TerminalPut(currentAttribute, kBackspace);
  } else if (TerminalMovesCursor()) {
    TerminalCursorToEndOfRowAbove();
    TerminalPut(currentAttribute, ' ');
    TerminalCursorToEndOfRowAbove();
  } else {
    WriteAnswerAgain(line);
  }
}

// Applies one key to the line being typed; true when the line is done.
bool ApplyKey(ShortString& line, const Key& key) {
  switch (key.kind) {
    case KeyKind::kCharacter:
      if (line.length < kMaxAnswer && key.character >= 32) {
        line.bytes[line.length++] = key.character;
        TerminalPut(currentAttribute, key.character);
      }
      return false;
    case KeyKind::kBackspace:
      if (line.length > 0) EraseLastCharacter(line);
      return false;
    case KeyKind::kEscape:
      while (line.length > 0) EraseLastCharacter(line);
      return false;
    case KeyKind::kEnter:
      TerminalPut(currentAttribute, kCarriageReturn);
      TerminalPut(currentAttribute, kLineFeed);
      return true;
    case KeyKind::kEndOfInput:
      line.length = 0;  // a keyboard that is gone answers nothing
      return true;
    case KeyKind::kRedraw:
      WriteAnswerAgain(line);
      return false;
    default:
      return false;
  }
}

ShortString ReadTypedLine() {
  ShortString line;
  TerminalBeginInput();
  typingStart = TerminalLineColumn();
  bool done = false;
  while (!done) {
    done = ApplyKey(line, TerminalReadKey());
    TerminalFlush();
  }
  TerminalEndInput();
  return line;
}

// The answers given in place of the input, when there are: each one a
// line, and the end of the input after the last.
struct GivenAnswers {
  const char* const* answers = nullptr;
  int count = 0;
  int index = 0;
  std::size_t at = 0;  // the next byte of answers[index]
};
GivenAnswers given;

// The next byte of the given answers, as the input would give it.
int NextGivenByte() {
  while (given.index < given.count) {
    unsigned char b = static_cast<unsigned char>(given.answers[given.index][given.at]);
    if (b == 0) {
      ++given.index;
      given.at = 0;
      return kLineFeed;
    }
    ++given.at;
    int byte = TerminalInputByte(b);
    if (byte >= 0) return byte;
  }
  return -1;
}

int NextInputByte() {
  return given.answers != nullptr ? NextGivenByte() : TerminalReadByte();
}

// A piped byte read ahead after a CR, to see whether an LF follows it.
int readAhead = -1;

int NextPipedByte() {
  int b = readAhead >= 0 ? readAhead : NextInputByte();
  readAhead = -1;
  return b;
}

// The piped line collected as typing would give it: a UTF-8 character as
// its code page 866 byte, or nothing when it has none; a byte that is no
// part of a valid UTF-8 character as it is, so a script written in code
// page 866 still names its areas.
struct PipedLine {
  ShortString line;
  unsigned characters = 0;   // past kMaxAnswer: too long to hold whole
  unsigned char pending[3];  // a character's bytes before its last
  int pendingCount = 0;
  int needed = 0;  // continuation bytes still to come
  char32_t codePoint = 0;
};

void Keep(PipedLine& piped, unsigned char byte) {
  if (++piped.characters <= kMaxAnswer) piped.line.bytes[piped.line.length++] = byte;
}

void KeepPendingAsTheyAre(PipedLine& piped) {
  for (int i = 0; i < piped.pendingCount; ++i) Keep(piped, piped.pending[i]);
  piped.pendingCount = 0;
  piped.needed = 0;
}

// Lead bytes and the range of the byte after them that makes no overlong
// form and no surrogate.
bool StartsCharacter(PipedLine& piped, unsigned char b) {
  if (b >= 0xC2 && b <= 0xDF)
    piped.needed = 1;
  else if (b >= 0xE0 && b <= 0xEF)
    piped.needed = 2;
  else if (b >= 0xF0 && b <= 0xF4)
    piped.needed = 3;
  else
    return false;
  piped.codePoint = b & (0x3F >> piped.needed);
  piped.pending[0] = b;
  piped.pendingCount = 1;
  return true;
}

bool Continues(const PipedLine& piped, unsigned char b) {
  if ((b & 0xC0) != 0x80) return false;
  if (piped.pendingCount != 1) return true;
  switch (piped.pending[0]) {
    case 0xE0:
      return b >= 0xA0;
    case 0xED:
      return b <= 0x9F;
    case 0xF0:
      return b >= 0x90;
    case 0xF4:
      return b <= 0x8F;
    default:
      return true;
  }
}

void TakePipedByte(PipedLine& piped, unsigned char b) {
  if (!TerminalReadsUtf8()) {
    Keep(piped, b);
    return;
  }
  if (piped.needed > 0) {
    if (Continues(piped, b)) {
      piped.codePoint = piped.codePoint << 6 | (b & 0x3F);
      if (--piped.needed > 0) {
        piped.pending[piped.pendingCount++] = b;  // kept as it is if the character breaks off
        return;
      }
      piped.pendingCount = 0;
      int typed = ByteOfTypedCharacter(piped.codePoint);
      if (typed >= 0) Keep(piped, static_cast<unsigned char>(typed));
      return;
    }
    KeepPendingAsTheyAre(piped);
  }
  if (!StartsCharacter(piped, b)) Keep(piped, b);
}

// From a file or pipe: one line up to CR LF, LF or a CR alone; the end of
// input is an empty answer. An answer too long to hold whole names no
// area: it is held as its first 126 characters and a blank, which no word
// holds, so it is never taken for a shorter tag.
ShortString ReadPipedLine() {
  PipedLine piped;
  int b = NextPipedByte();
  for (; b >= 0 && b != kLineFeed && b != kCarriageReturn; b = NextPipedByte())
    TakePipedByte(piped, static_cast<unsigned char>(b));
  KeepPendingAsTheyAre(piped);
  if (b == kCarriageReturn) {
    readAhead = NextInputByte();
    if (readAhead == kLineFeed) readAhead = -1;
  }
  ShortString& line = piped.line;
  if (piped.characters > kMaxAnswer) line.bytes[line.length++] = ' ';
  for (unsigned i = 0; i < line.length; ++i) TerminalPutGlyph(currentAttribute, line.bytes[i]);
  TerminalPut(currentAttribute, kCarriageReturn);
  TerminalPut(currentAttribute, kLineFeed);
  TerminalFlush();
  return line;
}

}  // namespace

void TakeAnswersFrom(const char* const* answers, int count) {
  given = GivenAnswers{answers, count};
}

void ExpectAnswer() {
  if (given.answers == nullptr && TerminalInputIsInteractive()) TerminalExpectInput();
}

ShortString ReadLine() {
  bool typed = given.answers == nullptr && TerminalInputIsInteractive();
  return typed ? ReadTypedLine() : ReadPipedLine();
}

int TakeInputError() {
  return TerminalTakeInputError();
}
