// Turns the bytes a UTF-8 terminal sends for keys into keys. Pure, so a
// sequence that arrives split over several reads decodes the same way.
//
//   13                                  Enter
//   8, 127                              Backspace
//   ESC alone (nothing follows within   Esc
//     the short wait)
//   ESC [ params intermediates final    a cursor, function or editing key:
//   ESC O params final                    read whole and ignored (rxvt ends
//                                         some with the intermediate $)
//   ESC [ [ A-E                         F1-F5 of the Linux console: ignored
//   ESC [ M and three bytes             a mouse report: ignored
//   ESC and any other key               that key with Alt: read whole (a
//                                         UTF-8 character, a sequence) and
//                                         ignored
//   other bytes 0-31, LF included       ignored (Tab and Ctrl-Z too)
//   UTF-8 characters                    their code page 866 byte, or
//                                         ignored when there is none
// A byte that cannot go on with a sequence ends it, ignored, and is read
// afresh as the start of the next key.
#pragma once

#include "console/terminal.h"

struct KeyDecoder {
  enum class State {
    kGround,           // between keys
    kEscape,           // after ESC
    kControlSequence,  // after ESC [ or ESC O, up to the final byte
    kSwallow,          // bytes of a fixed length that follow a sequence
    kUtf8,             // inside a multi-byte character
  } state = State::kGround;
  bool alt = false;            // the key being read came after an ESC
  int sequenceBytes = 0;       // bytes read since ESC [
  bool mayBeComplete = false;  // a sequence that may end at an intermediate
  int bytesToSwallow = 0;
  char32_t codePoint = 0;
  int continuationBytes = 0;
};

// At most two keys come out of one byte: an unfinished sequence that the
// byte breaks off, and the byte's own key.
struct DecodedKeys {
  Key keys[2];
  int count = 0;
};

DecodedKeys FeedKeyByte(KeyDecoder& decoder, unsigned char byte);

// The key a character stands for on its own: 13 Enter, 8 and 127
// Backspace, ESC Esc, any other control ignored, and any other character
// its code page 866 byte, or ignored when it has none. The decoder reads
// a single byte this way, and the Windows console's characters come so.
Key KeyOfCharacter(char32_t character);

// The wait for the next byte ran out: a lone ESC is Esc, an unfinished
// sequence is dropped.
DecodedKeys ExpireKeyWait(KeyDecoder& decoder);

// How long a byte may still take to arrive and change the meaning of what
// came before, in milliseconds; 0 when nothing waits for one. Half a
// UTF-8 character waits for the rest however long it takes.
int KeyWaitMilliseconds(const KeyDecoder& decoder);
