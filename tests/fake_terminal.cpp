/*
 * Stands in for the terminal with one shared object, reached through Fake(). Output collects in a
 * queue and counts as sent only after a flush; input comes from scripted keys, typed bytes or
 * piped bytes, which reads use up. Call ResetFake first, since state otherwise carries over
 * between tests.
 */
#include "fake_terminal.h"

namespace {
FakeTerminal fake;
}

FakeTerminal& Fake() {
  return fake;
}

void ResetFake(unsigned char startAttribute) {
  // Assigned in place, so references from Fake() stay valid; a half-decoded key sequence is
  // dropped too.
  fake = FakeTerminal{};
  fake.startAttribute = startAttribute;
}

std::string SentText() {
  std::string text;
  for (const PutByte& p : fake.sent) text.push_back(static_cast<char>(p.byte));
  return text;
}

void TerminalOpen() {}
void TerminalClose() {}
unsigned char TerminalStartAttribute() {
  return fake.startAttribute;
}
void TerminalPut(unsigned char attribute, unsigned char byte) {
  fake.queued.push_back({attribute, byte});
}

void TerminalPutGlyph(unsigned char attribute, unsigned char byte) {
  fake.queued.push_back({attribute, byte, true});
}

void TerminalFlush() {
  fake.sent.insert(fake.sent.end(), fake.queued.begin(), fake.queued.end());
  fake.queued.clear();
}

int TerminalColumns() {
  return fake.columns;
}
int TerminalLineColumn() {
  return fake.lineColumn;
}
void TerminalCursorToEndOfRowAbove() {
  // Queued among the text to keep its order, so SentText includes this byte after a flush.
  fake.queued.push_back({0, kMoveToRowAbove});
}

bool TerminalInputIsInteractive() {
  return fake.interactive;
}
void TerminalExpectInput() {}
void TerminalBeginInput() {
  fake.inputActive = true;
}
void TerminalEndInput() {
  fake.inputActive = false;
}

Key TerminalReadKey() {
  // One byte may complete no key, so feeding goes on until a key appears or the bytes run out.
  while (fake.keys.empty() && fake.decodedIndex == fake.decoded.count && !fake.typed.empty()) {
    unsigned char b = static_cast<unsigned char>(fake.typed[0]);
    fake.typed.erase(0, 1);
    fake.decoded = FeedKeyByte(fake.decoder, b);
    fake.decodedIndex = 0;
  }
  if (fake.keys.empty() && fake.decodedIndex < fake.decoded.count)
    return fake.decoded.keys[fake.decodedIndex++];
  if (fake.keys.empty()) return Key{KeyKind::kEndOfInput, 0};
  Key key = fake.keys.front();
  fake.keys.pop_front();
  return key;
}

int TerminalInputByte(unsigned char byte) {
  return byte;
}

bool TerminalReadsUtf8() {
  return true;
}

bool TerminalMovesCursor() {
  return fake.movesCursor;
}

int TerminalTakeInputError() {
  // An error waits behind unread input, then is reported once.
  if (!fake.keys.empty() || !fake.pipedInput.empty()) return 0;
  int error = fake.inputError;
  fake.inputError = 0;
  return error;
}

int TerminalReadByte() {
  if (fake.pipedInput.empty()) return -1;
  // Unsigned, so byte 0xFF reads as 255, not -1, the end.
  unsigned char b = static_cast<unsigned char>(fake.pipedInput[0]);
  fake.pipedInput.erase(0, 1);
  return b;
}
