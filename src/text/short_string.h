// A short string: a length of 0 to 255 and that many 8-bit characters.
// Positions count from 1, as the area-line routines speak of them; the
// character at position P is bytes[P - 1]. Storing or joining keeps the
// first 255 characters.
#pragma once

#include <cstddef>
#include <cstring>

struct ShortString {
  // Only the length starts at zero: bytes past it are never read, and
  // clearing all 255 for every line would cost more than the line.
  ShortString() {}
  unsigned char length = 0;
  unsigned char bytes[255];
};

constexpr std::size_t kShortStringCapacity = 255;

// Appends as much of the given bytes as still fits.
inline void AppendBytes(ShortString& s, const unsigned char* data, std::size_t count) {
  std::size_t room = kShortStringCapacity - s.length;
  if (count > room) count = room;
  std::memcpy(s.bytes + s.length, data, count);
  s.length = static_cast<unsigned char>(s.length + count);
}

inline void AppendText(ShortString& s, const char* text) {
  AppendBytes(s, reinterpret_cast<const unsigned char*>(text), std::strlen(text));
}

inline void AppendString(ShortString& s, const ShortString& tail) {
  AppendBytes(s, tail.bytes, tail.length);
}

inline ShortString ShortFromText(const char* text) {
  ShortString s;
  AppendText(s, text);
  return s;
}
