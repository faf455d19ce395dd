// Turns the bytes a UTF-8 terminal sends for keys into keys. Pure, so a
// sequence that arrives split over several reads decodes the same way.
//
//   13                                  Enter
//   8, 127                              Backspace
//   ESC alone (nothing follows within   Esc
//     the short wait)
//   ESC [ params intermediates final    a cursor, function or editing key:
//   ESC O params final                    read whole and ignored (rxvt ends
//                                         some with the intermediate $);
//                                         after ESC ESC (Alt) as well
//   ESC [ [ A-E                         F1-F5 of the Linux console: ignored
//   ESC [ M and three bytes             a mouse report: ignored
//   ESC ] ... BEL or ESC backslash      a terminal's answer (its colour):
//                                         ignored whole
//   ESC and any other key               Esc, then that key: a multiplexer
//                                         (tmux, GNU screen) sends an Esc
//                                         joined to the key typed after it,
//                                         and Alt+key comes the same way
//   ESC [, ESC O or ESC ] cut short     Esc, then the bytes after ESC as
//     (the wait
//     runs out, or a byte that cannot     typed, then the byte that broke
//     go on)                              it off
//   other bytes 0-31, LF included       ignored (Tab and Ctrl-Z too)
//   UTF-8 characters                    their code page 866 byte, or
//                                         ignored when there is none
//   ESC [ 200 ~ text ESC [ 201 ~        a paste: its characters typed, its
//                                         line ends and other controls
//                                         dropped, so a paste never ends
//                                         or edits an answer; an ESC in it
//                                         that does not end it is dropped
// So nothing after an Esc is lost unseen: a cancelled answer is cleared on
// the screen as in the line.
#pragma once

#include "console/terminal.h"

// The bytes after ESC that a sequence cut short gives back as typed; a
// longer run is no typing.
constexpr int kMostHeldBytes = 16;

struct KeyDecoder {
  enum class State {
    kGround,           // between keys
    kEscape,           // after ESC, or ESC ESC
    kControlSequence,  // after ESC [ or ESC O, up to the final byte
    kSwallow,          // bytes of a fixed length that follow a sequence
    kUtf8,             // inside a multi-byte character
    kPasteEscape,      // after ESC inside a paste: its end, or dropped
    kString,           // after ESC ], up to BEL or ST (ESC and a backslash)
    kStringEscape,     // after ESC inside that
  } state = State::kGround;
  bool pasting = false;                // between the marks of a paste
  int pasteEndMatched = 0;             // bytes of "[201~" seen after ESC in a paste
  unsigned char held[kMostHeldBytes];  // the bytes since ESC, from [ or O on
  int heldCount = 0;                   // past kMostHeldBytes: too many to give back
  int sequenceBytes = 0;               // bytes read since ESC [
  bool mayBeComplete = false;          // a sequence that may end at an intermediate
  int bytesToSwallow = 0;
  char32_t codePoint = 0;
  int continuationBytes = 0;
  // On an 8-bit terminal: the code page 866 byte of each byte 128-255
  // typed (0: none), in place of UTF-8.
  const unsigned char* eightBitTyped = nullptr;
};

// The keys one byte gives: Esc and the held bytes of a sequence that the
// byte breaks off, and the byte's own key.
struct DecodedKeys {
  Key keys[kMostHeldBytes + 2];
  int count = 0;
};

DecodedKeys FeedKeyByte(KeyDecoder& decoder, unsigned char byte);

// The key a character stands for on its own: 13 Enter, 8 and 127
// Backspace, ESC Esc, any other control ignored, and any other character
// its code page 866 byte, or ignored when it has none. The decoder reads
// a single byte this way, and the Windows console's characters come so.
Key KeyOfCharacter(char32_t character);

// The wait for the next byte ran out: a lone ESC is Esc, and so is an
// unfinished sequence, followed by its bytes as typed.
DecodedKeys ExpireKeyWait(KeyDecoder& decoder);

// How long a byte may still take to arrive and change the meaning of what
// came before, in milliseconds; 0 when nothing waits for one. Half a
// UTF-8 character waits for the rest however long it takes.
int KeyWaitMilliseconds(const KeyDecoder& decoder);
