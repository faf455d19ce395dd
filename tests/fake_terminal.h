// A terminal that records what the console logic asks of it and plays
// back scripted keys, so the console can be tested without a screen.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "console/terminal.h"

struct PutByte {
  unsigned char attribute;
  unsigned char byte;
};

struct FakeTerminal {
  std::vector<PutByte> sent;  // flushed bytes with their attributes
  std::vector<PutByte> queued;
  std::deque<Key> keys;
  std::string pipedInput;
  bool interactive = true;
  bool inputActive = false;
  unsigned char startAttribute = 7;
};

FakeTerminal& Fake();
void ResetFake(unsigned char startAttribute = 7);
std::string SentText();
