// A terminal that records what the console logic asks of it and plays
// back scripted keys, so the console can be tested without a screen.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "console/key_decoder.h"
#include "console/terminal.h"

// A move of the cursor to the end of the row above, as recorded in sent.
constexpr unsigned char kMoveToRowAbove = 0x01;

struct PutByte {
  unsigned char attribute;
  unsigned char byte;
  bool drawn = false;  // through TerminalPutGlyph: drawn whatever the byte
};

struct FakeTerminal {
  std::vector<PutByte> sent;  // flushed bytes with their attributes
  std::vector<PutByte> queued;
  std::deque<Key> keys;
  // Once the keys run out: bytes as a terminal sends them, read through
  // the key decoder as the terminal's keys are.
  std::string typed;
  std::string pipedInput;
  int inputError = 0;  // given once the keys or the piped input run out
  bool interactive = true;
  bool inputActive = false;
  unsigned char startAttribute = 7;
  int columns = 0;          // 0: the width is not known
  bool movesCursor = true;  // false: a file or a pipe
  int lineColumn = 0;       // where the answer begins
  KeyDecoder decoder;
  DecodedKeys decoded;
  int decodedIndex = 0;
};

FakeTerminal& Fake();
void ResetFake(unsigned char startAttribute = 7);
std::string SentText();
