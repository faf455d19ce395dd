// Searches that every byte of SQUISH.CFG passes through: for the line end
// and for the blank that ends a word. They test 16 bytes at a time (GCC
// and Clang vectors: SSE2 on x86-64, NEON on Arm), since a byte loop here
// costs more than the rest of the pass.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace byte_search {

using Block = unsigned char __attribute__((vector_size(16)));

inline Block LoadBlock(const unsigned char* bytes) {
  Block block;
  std::memcpy(&block, bytes, sizeof block);
  return block;
}

// The first lane (0-15) whose compare result is set, 16 when none.
template <typename Hits>
unsigned FirstHit(Hits hits) {
  std::uint64_t half[2];
  static_assert(sizeof hits == sizeof half);
  std::memcpy(half, &hits, sizeof half);
  constexpr bool kLittle = std::endian::native == std::endian::little;
  for (unsigned i = 0; i < 2; ++i) {
    if (half[i] != 0) return 8 * i + (kLittle ? std::countr_zero(half[i]) : std::countl_zero(half[i])) / 8;
  }
  return 16;
}

// The index of the first byte for which Test holds, or Count. Test takes a
// block and gives its lanes' results; Holds gives one byte's.
template <typename Test, typename Holds>
std::size_t FindFirst(const unsigned char* bytes, std::size_t count, Test test, Holds holds) {
  std::size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    unsigned hit = FirstHit(test(LoadBlock(bytes + i)));
    if (hit < 16) return i + hit;
  }
  if (i == count) return count;
  if (count >= 16) {
    // The last 16 bytes, overlapping ones already found clear, so a hit is
    // always past them.
    std::size_t last = count - 16;
    unsigned hit = FirstHit(test(LoadBlock(bytes + last)));
    return hit < 16 ? last + hit : count;
  }
  while (i < count && !holds(bytes[i])) ++i;
  return i;
}

}  // namespace byte_search

// The index of the first byte below Limit, or Count.
inline std::size_t FindByteBelow(const unsigned char* bytes, std::size_t count, unsigned char limit) {
  return byte_search::FindFirst(
      bytes, count, [limit](byte_search::Block block) { return block < limit; },
      [limit](unsigned char c) { return c < limit; });
}

// The index of the first byte equal to Wanted, or Count.
inline std::size_t FindByte(const unsigned char* bytes, std::size_t count, unsigned char wanted) {
  return byte_search::FindFirst(
      bytes, count, [wanted](byte_search::Block block) { return block == wanted; },
      [wanted](unsigned char c) { return c == wanted; });
}
