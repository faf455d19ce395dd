// What the console needs of the platform's screen and keyboard. One file
// per platform defines these; the console logic never names a platform.
#pragma once

#include <cstddef>

// Detects the screen and keyboard and installs the interrupt handling.
void TerminalOpen();

// Resets the colours the program set, so what runs next looks as before.
void TerminalClose();

// The attribute of the cell under the cursor at start-up.
unsigned char TerminalStartAttribute();

// Queues one byte at the cursor in the given attribute. Bytes 7, 8, 10 and
// 13 act as beep, backspace, line feed and carriage return; every other
// byte is drawn as a character.
void TerminalPut(unsigned char attribute, unsigned char byte);

// Sends what was queued; every console operation ends with it.
void TerminalFlush();

enum class KeyKind { kNone, kCharacter, kBackspace, kEscape, kEnter, kIgnored, kEndOfInput };

struct Key {
  KeyKind kind = KeyKind::kNone;
  unsigned char character = 0;  // for kCharacter: the code page byte
};

// True when keys come from a person at a terminal rather than a file or pipe.
bool TerminalInputIsInteractive();

// Line input on an interactive keyboard: begin, read keys, end.
void TerminalBeginInput();
Key TerminalReadKey();
void TerminalEndInput();

// Non-interactive input: the next byte, or -1 at the end of input.
int TerminalReadByte();
