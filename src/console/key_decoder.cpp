#include "console/key_decoder.h"

#include "console/cp866.h"

namespace {

using State = KeyDecoder::State;

void Emit(DecodedKeys& out, KeyKind kind, unsigned char character = 0) {
  out.keys[out.count].kind = kind;
  out.keys[out.count].character = character;
  ++out.count;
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
    Emit(out, KeyKind::kIgnored);
    return;
  }
  d.state = State::kUtf8;
}

void FeedGround(KeyDecoder& d, DecodedKeys& out, unsigned char b) {
  bool afterCarriageReturn = d.lastWasCarriageReturn;
  d.lastWasCarriageReturn = b == 13;
  if (b == 10 && afterCarriageReturn) return;  // the LF of a CR LF
  if (b == 13 || b == 10) {
    Emit(out, KeyKind::kEnter);
  } else if (b == 8 || b == 127) {
    Emit(out, KeyKind::kBackspace);
  } else if (b == 27) {
    d.state = State::kEscape;
  } else if (b < 32) {
    Emit(out, KeyKind::kIgnored);
  } else if (b < 128) {
    Emit(out, KeyKind::kCharacter, b);
  } else {
    StartUtf8(d, out, b);
  }
}

void FeedUtf8(KeyDecoder& d, DecodedKeys& out, unsigned char b) {
  if ((b & 0xC0) != 0x80) {  // a broken character: drop it, read the byte afresh
    d.state = State::kGround;
    FeedGround(d, out, b);
    return;
  }
  d.codePoint = (d.codePoint << 6) | (b & 0x3F);
  if (--d.continuationBytes > 0) return;
  d.state = State::kGround;
  int typed = ByteOfTypedCharacter(d.codePoint);
  if (typed < 0)
    Emit(out, KeyKind::kIgnored);
  else
    Emit(out, KeyKind::kCharacter, static_cast<unsigned char>(typed));
}

}  // namespace

DecodedKeys FeedKeyByte(KeyDecoder& d, unsigned char b) {
  DecodedKeys out;
  if (d.state != State::kGround) d.lastWasCarriageReturn = false;
  switch (d.state) {
    case State::kGround:
      FeedGround(d, out, b);
      break;
    case State::kEscape:
      if (b == '[') {
        d.state = State::kControlSequence;
      } else if (b == 'O') {
        d.state = State::kShiftThree;
      } else {
        Emit(out, KeyKind::kEscape);
        d.state = State::kGround;
        FeedGround(d, out, b);
      }
      break;
    case State::kControlSequence:
      // Parameter and intermediate bytes continue it; anything else ends it.
      if (b < 0x20 || b > 0x3F) {
        d.state = State::kGround;
        Emit(out, KeyKind::kIgnored);
      }
      break;
    case State::kShiftThree:
      d.state = State::kGround;
      Emit(out, KeyKind::kIgnored);
      break;
    case State::kUtf8:
      FeedUtf8(d, out, b);
      break;
  }
  return out;
}

DecodedKeys ExpireKeyWait(KeyDecoder& d) {
  DecodedKeys out;
  if (d.state == State::kEscape) Emit(out, KeyKind::kEscape);
  else if (d.state != State::kGround) Emit(out, KeyKind::kIgnored);
  d.state = State::kGround;
  return out;
}

bool KeyDecoderWaiting(const KeyDecoder& d) {
  return d.state == State::kEscape || d.state == State::kControlSequence ||
         d.state == State::kShiftThree;
}
