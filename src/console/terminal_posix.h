// The console on a POSIX terminal (xterm-compatible), in four parts, each
// the owner of its own state:
//   terminal_output_posix.cpp  the bytes queued and sent, colour codes,
//                              each byte's character (UTF-8 or the
//                              locale's 8-bit set)
//   terminal_wrap_posix.cpp    the screen's width and where the cursor
//                              stands, so an erase can climb back a row
//   terminal_mode_posix.cpp    the terminal's mode from start to end, and
//                              the signals that put it back
//   terminal_keys_posix.cpp    reading keys and piped answers
// What the parts offer each other is declared here; terminal.h is what
// the console logic sees.
#pragma once

#include <cstddef>

#include "console/charset.h"
#include "console/palette.h"

namespace posix_terminal {

constexpr int kInput = 0;
constexpr int kOutput = 1;

// Output.
void OpenOutput();
bool OutputIsTerminal();
void Queue(const char* bytes, std::size_t length);
// Async-signal-safe: the bytes at once, past what is queued.
void WriteAllTo(int fd, const char* bytes, std::size_t length);
// The locale's 8-bit set, or nullptr where the terminal takes UTF-8.
const EightBitCharset* EightBitSet();
// Async-signal-safe, for the handlers: the colours back to the terminal's
// own, and the colour of the moment sent again after a continue.
void ResetColors();
void SendCurrentColor();
void ForgetColors();
// Once the keyboard is taken (KeyboardTaken: its answers are not echoed):
// colours or none (NO_COLOR), and the background they are shown on.
void ChooseColors(bool keyboardTaken);

// The wrap model.
void OpenWrapModel(bool inputIsTerminal, bool outputIsTerminal);
void NoteSizeChanged();  // async-signal-safe
void QueueCarriageReturn();
void QueueLineFeed();
void QueueBackspace();
void NoteGlyph();

// The mode: pastes marked while an answer is read.
void MarkPastes(bool on);

// Keys.
void OpenKeys(const EightBitCharset* charset);
void NoteRedrawWhileTyping();  // async-signal-safe: a resize or a continue
// Reads ahead for up to Milliseconds, until the terminal has answered a
// query of its background colour; true with the background when it gave
// one. Keys typed meanwhile wait for the first answer as typed.
bool ReadBackgroundAnswer(int milliseconds, Background* background);

}  // namespace posix_terminal
