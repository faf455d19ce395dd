// Turns the bytes a UTF-8 terminal sends for keys into keys. Pure, so a
// sequence that arrives split over several reads decodes the same way.
//
//   13, and 10 not straight after 13   Enter (the terminal layer clears
//                                       'straight after' between reads)
//   8, 127                              Backspace
//   ESC alone (nothing follows within   Esc
//     the short wait)
//   ESC [ params final, ESC O final     a cursor or function key: ignored
//   ESC followed by another byte        Esc, then that byte as a key
//   other bytes 0-31                    ignored (Tab and Ctrl-Z included)
//   UTF-8 characters                    their code page 866 byte, or
//                                       ignored when there is none
#pragma once

#include "console/terminal.h"

struct KeyDecoder {
  enum class State { kGround, kEscape, kControlSequence, kShiftThree, kUtf8 } state = State::kGround;
  char32_t codePoint = 0;
  int continuationBytes = 0;
  bool lastWasCarriageReturn = false;
};

// At most two keys come out of one byte: a pending Esc and the byte's own.
struct DecodedKeys {
  Key keys[2];
  int count = 0;
};

DecodedKeys FeedKeyByte(KeyDecoder& decoder, unsigned char byte);

// The short wait after ESC, or inside a key sequence, ran out.
DecodedKeys ExpireKeyWait(KeyDecoder& decoder);

// True while a byte arriving late would change the meaning of what came.
bool KeyDecoderWaiting(const KeyDecoder& decoder);
