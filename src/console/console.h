// The coloured console: every line the program shows and the operator's
// answer pass through here. Colour numbers are the 16-colour text palette
// (bit 0 blue, bit 1 green, bit 2 red, bit 3 bright). Output is never held
// back: every operation's bytes are on the screen when it returns.
#pragma once

#include <cstdint>

#include "text/short_string.h"

// Once, before anything is written: takes the start-up attribute, binds
// standard input and output to the console, installs interrupt handling.
void OpenConsole();

// The exit step: puts back what the program changed in the terminal.
void CloseConsole();

// Sets the foreground for what follows; above 15 it becomes (Color mod 16)
// with the blink bit. The background found at start-up is kept.
void SetForeground(unsigned char color);

void WriteText(const ShortString& text);

// Answers taken in place of the keyboard or the input, from now on: each
// one as a piped line would be, shown as it is, and after the last the end
// of the input. Answers must stay valid to the end of the run.
void TakeAnswersFrom(const char* const* answers, int count);

// Before the question for an answer is written: typed input gets ready
// for it (pastes marked from then on).
void ExpectAnswer();

// One answer of at most 126 characters, without its line end; typing is
// echoed in the current attribute and can be edited with Backspace and Esc.
ShortString ReadLine();

// 0 when the last answer ended at Enter, a line end or the end of input;
// otherwise the error number of the read that failed and ended it.
int TakeInputError();

// One whole line, each character in the colour of its class.
void WriteColored(ShortString text, int16_t symbolColor, int16_t plainColor, int16_t capitalColor);
void NewLine();
