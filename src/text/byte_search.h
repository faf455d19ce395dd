// Searches that every byte of SQUISH.CFG passes through: for the line end
// and for the blank that ends a word. They test 16 bytes at a time and turn
// the result into a bit per byte, since a byte loop here costs more than
// the rest of the pass. How a block becomes bits is the machine's own:
// byte_bits.h is text/machine/x86_64/byte_bits.h or
// text/machine/portable/byte_bits.h, the directory CMake puts on the
// include path for the CPU built for.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "byte_bits.h"

// Bit I set when Bytes[I] equals Wanted, for the 32 bytes from Bytes.
inline std::uint64_t EqualBits32(const unsigned char* bytes, unsigned char wanted) {
  return byte_bits::EqualBits(bytes, wanted) |
         static_cast<std::uint64_t>(byte_bits::EqualBits(bytes + 16, wanted)) << 16;
}

// Bit I set when Bytes[I] is below Limit (at least 1), for the 64 bytes
// from Bytes.
inline std::uint64_t BelowBits64(const unsigned char* bytes, unsigned char limit) {
  std::uint64_t low = byte_bits::BelowBits(bytes, limit) |
                      static_cast<std::uint64_t>(byte_bits::BelowBits(bytes + 16, limit)) << 16;
  std::uint64_t high = byte_bits::BelowBits(bytes + 32, limit) |
                       static_cast<std::uint64_t>(byte_bits::BelowBits(bytes + 48, limit)) << 16;
  return low | high << 32;
}

// The index of the first byte equal to Wanted, or Count. No byte past the
// Count is read.
inline std::size_t FindByte(const unsigned char* bytes, std::size_t count, unsigned char wanted) {
  if (count < 16) {
    std::size_t i = 0;
    while (i < count && bytes[i] != wanted) ++i;
    return i;
  }
  std::size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    if (unsigned hits = byte_bits::EqualBits(bytes + i, wanted)) return i + std::countr_zero(hits);
  }
  if (i == count) return count;
  // The last 16 bytes, overlapping ones already found clear, so a hit is
  // always past them.
  std::size_t last = count - 16;
  unsigned hits = byte_bits::EqualBits(bytes + last, wanted);
  return hits != 0 ? last + std::countr_zero(hits) : count;
}
