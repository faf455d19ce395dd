// The bit masks of byte_search.h with GCC and Clang vectors, for machines
// without their own file: a compare gives a byte per lane, 0 or 255, and a
// multiplication gathers the lanes' top bits into one byte per 8 lanes.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace byte_search::vectors {

using Block = unsigned char __attribute__((vector_size(16)));

inline Block LoadBlock(const unsigned char* bytes) {
  Block block;
  std::memcpy(&block, bytes, sizeof block);
  return block;
}

// Bit K of the result is the top bit of lane K.
template <typename Lanes>
unsigned BitsOf(Lanes lanes) {
  static_assert(sizeof lanes == 16);
  unsigned char bytes[16];
  std::memcpy(bytes, &lanes, sizeof bytes);
  if constexpr (std::endian::native == std::endian::little) {
    std::uint64_t half[2];
    std::memcpy(half, bytes, sizeof half);
    constexpr std::uint64_t kTopBits = 0x8080808080808080u;
    constexpr std::uint64_t kGather = 0x0002040810204081u;  // lane K's top bit to bit 56 + K
    return static_cast<unsigned>(((half[0] & kTopBits) * kGather) >> 56 |
                                 ((half[1] & kTopBits) * kGather) >> 56 << 8);
  } else {
    unsigned bits = 0;
    for (unsigned k = 0; k < 16; ++k) bits |= static_cast<unsigned>(bytes[k] >> 7) << k;
    return bits;
  }
}

// Bit I set when Bytes[I] equals Wanted, for the 16 bytes from Bytes.
inline unsigned EqualBits(const unsigned char* bytes, unsigned char wanted) {
  return BitsOf(LoadBlock(bytes) == wanted);
}

// Bit I set when Bytes[I] is below Limit, for the 16 bytes from Bytes.
// Compared as signed bytes after flipping the top bit, as vectors of
// unsigned bytes may lack a compare of their own.
inline unsigned BelowBits(const unsigned char* bytes, unsigned char limit) {
  using SignedBlock = signed char __attribute__((vector_size(16)));
  return BitsOf((SignedBlock)(LoadBlock(bytes) ^ 0x80) < static_cast<signed char>(limit ^ 0x80));
}

}  // namespace byte_search::vectors
