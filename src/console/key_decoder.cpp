#include "console/key_decoder.h"

#include "console/cp866.h"
#include "text/character_codes.h"

namespace {

using State = KeyDecoder::State;

constexpr unsigned char kEsc = 27;
// A terminal sends a key's bytes in one write, so a short wait tells a
// lone Esc from the start of a sequence; once a sequence has begun, the
// rest is surely coming and may take longer.
constexpr int kEscapeWaitMs = 50;
constexpr int kSequenceWaitMs = 500;

void Emit(KeyDecoder& d, DecodedKeys& out, KeyKind kind, unsigned char character = 0) {
  d.mayBeComplete = false;
  d.heldCount = 0;
  d.state = State::kGround;
  out.keys[out.count].kind = kind;
  out.keys[out.count].character = character;
  ++out.count;
}

void Emit(KeyDecoder& d, DecodedKeys& out, const Key& key) {
  Emit(d, out, key.kind, key.character);
}

void StartUtf8(KeyDecoder& d, DecodedKeys& out, unsigned char b) {
  if (b >= 0xC2 && b <= 0xDF) {
    d.codePoint = b & 0x1F;
    d.continuationBytes = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    d.codePoint = b & 0x0F;
    d.continuationBytes = 2;
  } else if (b >= 0xF0 && b <= 0xF4) {
    d.codePoint = b & 0x07;
    d.continuationBytes = 3;
  } else {
    Emit(d, out, KeyKind::kIgnored);
    return;
  }
  d.state = State::kUtf8;
}

// The bytes after ESC that end a paste; those before them start one.
constexpr char kPasteEnd[] = "[201~";
constexpr char kPasteStart[] = "[200~";
constexpr int kPasteMarkLength = 5;

void FeedPasted(KeyDecoder& d, DecodedKeys& out, unsigned char b);

void FeedGround(KeyDecoder& d, DecodedKeys& out, unsigned char b) {
  if (d.pasting) {
    FeedPasted(d, out, b);
  } else if (b == kEsc) {
    d.state = State::kEscape;
  } else if (b < 128) {
    Emit(d, out, KeyOfCharacter(b));
  } else if (d.eightBitTyped != nullptr) {
    unsigned char typed = d.eightBitTyped[b - 128];
    Emit(d, out, typed != 0 ? KeyKind::kCharacter : KeyKind::kIgnored, typed);
  } else {
    StartUtf8(d, out, b);
  }
}

// Inside a paste only characters count: a line end, Backspace or Esc
// pasted must not end, edit or clear the answer.
void FeedPasted(KeyDecoder& d, DecodedKeys& out, unsigned char b) {
  if (b == kEsc) {
    d.state = State::kPasteEscape;
    d.pasteEndMatched = 0;
  } else if (b < 32 || b == 127) {
    Emit(d, out, KeyKind::kIgnored);
  } else if (b < 128) {
    Emit(d, out, KeyKind::kCharacter, b);
  } else if (d.eightBitTyped != nullptr) {
    unsigned char typed = d.eightBitTyped[b - 128];
    Emit(d, out, typed != 0 ? KeyKind::kCharacter : KeyKind::kIgnored, typed);
  } else {
    StartUtf8(d, out, b);
  }
}

// What followed a pasted ESC without ending the paste is pasted text; the
// ESC itself is dropped.
void GiveBackPasted(KeyDecoder& d, DecodedKeys& out) {
  int matched = d.pasteEndMatched;
  Emit(d, out, KeyKind::kIgnored);
  for (int i = 0; i < matched; ++i)
    Emit(d, out, KeyKind::kCharacter, static_cast<unsigned char>(kPasteEnd[i]));
}

void FeedPasteEscape(KeyDecoder& d, DecodedKeys& out, unsigned char b) {
  if (b == static_cast<unsigned char>(kPasteEnd[d.pasteEndMatched])) {
    if (++d.pasteEndMatched < kPasteMarkLength) return;
    d.pasting = false;
    Emit(d, out, KeyKind::kIgnored);
    return;
  }
  GiveBackPasted(d, out);
  FeedGround(d, out, b);
}

bool HeldIsPasteStart(const KeyDecoder& d) {
  if (d.heldCount != kPasteMarkLength) return false;
  for (int i = 0; i < kPasteMarkLength; ++i)
    if (d.held[i] != static_cast<unsigned char>(kPasteStart[i])) return false;
  return true;
}

void Hold(KeyDecoder& d, unsigned char b) {
  if (d.heldCount < kMostHeldBytes) d.held[d.heldCount] = b;
  ++d.heldCount;
}

// A sequence that did not complete was typed: Esc, then the bytes after
// it, each as the key it is on its own.
void GiveBackAsTyped(KeyDecoder& d, DecodedKeys& out) {
  int count = d.heldCount;
  Emit(d, out, KeyKind::kEscape);
  if (count > kMostHeldBytes) return;  // no one types that fast
  for (int i = 0; i < count; ++i) Emit(d, out, KeyOfCharacter(d.held[i]));
}

// Gives back what was read of a sequence and reads the byte as the start
// of the next key.
void BreakOff(KeyDecoder& d, DecodedKeys& out, unsigned char b) {
  GiveBackAsTyped(d, out);
  FeedGround(d, out, b);
}

void FeedEscape(KeyDecoder& d, DecodedKeys& out, unsigned char b) {
  if (b == ']') {
    d.state = State::kString;
    d.heldCount = 0;
    Hold(d, b);
  } else if (b == '[' || b == 'O') {
    d.state = State::kControlSequence;
    d.sequenceBytes = b == '[' ? 0 : 1;  // only ESC [ has the special forms
    d.heldCount = 0;
    Hold(d, b);
  } else if (b == kEsc) {
    d.state = State::kEscape;  // ESC ESC: Alt with a key that begins with ESC, or Esc twice
  } else {
    Emit(d, out, KeyKind::kEscape);
    FeedGround(d, out, b);
  }
}

void Swallow(KeyDecoder& d, int count) {
  d.state = State::kSwallow;
  d.bytesToSwallow = count;
}

// Parameter bytes 0x30-0x3F and intermediate bytes 0x20-0x2F go on; a
// final byte 0x40-0x7E ends the sequence. After an intermediate the
// sequence may already be whole (rxvt's shifted keys end in $), so only
// the short wait is given to a final byte.
void FeedControlSequence(KeyDecoder& d, DecodedKeys& out, unsigned char b) {
  bool first = d.sequenceBytes++ == 0;
  if (b < 0x20 || b > 0x7E) {
    BreakOff(d, out, b);
    return;
  }
  Hold(d, b);
  d.mayBeComplete = b >= 0x20 && b <= 0x2F;
  if (first && b == '[') {
    Swallow(d, 1);  // the Linux console's ESC [ [ A-E
  } else if (first && b == 'M') {
    Swallow(d, 3);  // button, column and row of a mouse report
  } else if (b >= 0x40) {
    if (HeldIsPasteStart(d)) d.pasting = true;
    Emit(d, out, KeyKind::kIgnored);
  }
}

// A string ends at BEL or ESC \; an ESC followed by anything else ends
// it too and begins what follows.
void FeedString(KeyDecoder& d, DecodedKeys& out, unsigned char b) {
  if (b == 7)
    Emit(d, out, KeyKind::kIgnored);
  else if (b == kEsc)
    d.state = State::kStringEscape;
  else
    Hold(d, b);
}

void FeedStringEscape(KeyDecoder& d, DecodedKeys& out, unsigned char b) {
  Emit(d, out, KeyKind::kIgnored);
  if (b != '\\') {
    d.state = State::kEscape;
    FeedEscape(d, out, b);
  }
}

// A string that ended at an ESC with nothing after it: that ESC is Esc.
void EndStringAtLoneEsc(KeyDecoder& d, DecodedKeys& out) {
  Emit(d, out, KeyKind::kIgnored);
  Emit(d, out, KeyKind::kEscape);
}

void FeedUtf8(KeyDecoder& d, DecodedKeys& out, unsigned char b) {
  if ((b & 0xC0) != 0x80) {  // a broken character: dropped, the byte read afresh
    Emit(d, out, KeyKind::kIgnored);
    FeedGround(d, out, b);
    return;
  }
  d.codePoint = (d.codePoint << 6) | (b & 0x3F);
  if (--d.continuationBytes > 0) return;
  int typed = ByteOfTypedCharacter(d.codePoint);
  if (typed < 0)
    Emit(d, out, KeyKind::kIgnored);
  else
    Emit(d, out, KeyKind::kCharacter, static_cast<unsigned char>(typed));
}

}  // namespace

Key KeyOfCharacter(char32_t character) {
  switch (character) {
    case kCarriageReturn:
      return Key{KeyKind::kEnter, 0};
    case 8:
    case 127:
      return Key{KeyKind::kBackspace, 0};
    case kEsc:
      return Key{KeyKind::kEscape, 0};
    default:
      break;
  }
  if (character < 32) return Key{KeyKind::kIgnored, 0};
  int byte = ByteOfTypedCharacter(character);
  if (byte < 0) return Key{KeyKind::kIgnored, 0};
  return Key{KeyKind::kCharacter, static_cast<unsigned char>(byte)};
}

DecodedKeys FeedKeyByte(KeyDecoder& d, unsigned char b) {
  DecodedKeys out;
  switch (d.state) {
    case State::kGround:
      FeedGround(d, out, b);
      break;
    case State::kEscape:
      FeedEscape(d, out, b);
      break;
    case State::kControlSequence:
      FeedControlSequence(d, out, b);
      break;
    case State::kSwallow:
      Hold(d, b);
      if (--d.bytesToSwallow == 0) Emit(d, out, KeyKind::kIgnored);
      break;
    case State::kUtf8:
      FeedUtf8(d, out, b);
      break;
    case State::kPasteEscape:
      FeedPasteEscape(d, out, b);
      break;
    case State::kString:
      FeedString(d, out, b);
      break;
    case State::kStringEscape:
      FeedStringEscape(d, out, b);
      break;
  }
  return out;
}

DecodedKeys ExpireKeyWait(KeyDecoder& d) {
  DecodedKeys out;
  if (d.state == State::kEscape)
    Emit(d, out, KeyKind::kEscape);
  else if (d.state == State::kControlSequence && d.mayBeComplete)
    Emit(d, out, KeyKind::kIgnored);  // rxvt's key that ends in $
  else if (d.state == State::kPasteEscape)
    GiveBackPasted(d, out);
  else if (d.state == State::kStringEscape)
    EndStringAtLoneEsc(d, out);
  else if (KeyWaitMilliseconds(d) > 0)
    GiveBackAsTyped(d, out);
  return out;
}

int KeyWaitMilliseconds(const KeyDecoder& d) {
  switch (d.state) {
    case State::kEscape:
      return kEscapeWaitMs;
    case State::kControlSequence:
      return d.mayBeComplete ? kEscapeWaitMs : kSequenceWaitMs;
    case State::kSwallow:
    case State::kPasteEscape:
    case State::kString:
    case State::kStringEscape:
      return kSequenceWaitMs;
    default:
      return 0;
  }
}
