// What the console needs of the platform's screen and keyboard. One file
// per platform defines these; the console logic never names a platform.
#pragma once

#include <cstddef>

// Detects the screen and keyboard, installs the interrupt handling and
// takes the keyboard for the whole run: keys typed at any time wait for
// the next answer, unechoed.
void TerminalOpen();

// Puts the keyboard back and resets the colours the program set, so what
// runs next finds the terminal as before.
void TerminalClose();

// The attribute of the cell under the cursor at start-up.
unsigned char TerminalStartAttribute();

// Queues one byte at the cursor in the given attribute. Bytes 7, 8, 10 and
// 13 act as beep, backspace, line feed and carriage return; every other
// byte is drawn as a character.
void TerminalPut(unsigned char attribute, unsigned char byte);

// Queues one byte drawn as its code page character, 7, 8, 10 and 13 too:
// for text, whose bytes (a path from SQUISH.CFG among them) are shown and
// never act, so the screen shows the path that is deleted.
void TerminalPutGlyph(unsigned char attribute, unsigned char byte);

// Sends what was queued; every console operation ends with it.
void TerminalFlush();

// The width of the screen in columns, as it is now; 0 when not known.
int TerminalColumns();

// The column where the next character goes, counted from the first column
// of the row where the current line began: past the width once the line
// has wrapped, where the screen keeps count of that.
int TerminalLineColumn();

// True when the output is a screen whose cursor can be moved back up a
// row; not for a file or a pipe, which take no control sequences.
bool TerminalMovesCursor();

// Queues a move of the cursor onto the last column of the row above, for
// a cursor at the first column of a wrapped row, without relying on the
// terminal to wrap back. A terminal that holds the cursor on the last
// column after a character written there counts as at the first column of
// the next row.
void TerminalCursorToEndOfRowAbove();

// kRedraw: the screen may no longer show the answer as it was drawn: it
// changed its size, or the program was stopped and continued meanwhile.
enum class KeyKind { kCharacter, kBackspace, kEscape, kEnter, kIgnored, kEndOfInput, kRedraw };

struct Key {
  KeyKind kind = KeyKind::kIgnored;  // a key no one has set does nothing
  unsigned char character = 0;       // for kCharacter: the code page byte
};

// True when keys come from a person at a terminal rather than a file or pipe.
bool TerminalInputIsInteractive();

// An answer is about to be asked for on an interactive keyboard: pastes
// are marked from before the question shows, so none sent as it appears
// comes as typing. Where the terminal marks none, nothing.
void TerminalExpectInput();
// Line input on an interactive keyboard: begin, read keys, end.
void TerminalBeginInput();
Key TerminalReadKey();
void TerminalEndInput();

// Non-interactive input: the next byte, or -1 at the end of input.
int TerminalReadByte();
// A byte of the input's character set as the input gives it: from an
// 8-bit set its code page 866 byte, or -1 when the set's character has
// none; otherwise the byte itself.
int TerminalInputByte(unsigned char byte);
// True when those bytes are UTF-8 (or code page 866 bytes as they are);
// false when they are already code page 866, taken from an 8-bit set.
bool TerminalReadsUtf8();

// A read of the keyboard or of the input that failed ends the input as
// its end would; this gives that read's error number, 0 when none failed
// since the last time it was taken.
int TerminalTakeInputError();
