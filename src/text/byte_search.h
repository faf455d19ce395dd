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

// The compare results of a block as two 64-bit words, a byte per lane.
struct Hits {
  std::uint64_t half[2];
};

template <typename Lanes>
Hits HitsOf(Lanes lanes) {
  Hits hits;
  static_assert(sizeof lanes == sizeof hits);
  std::memcpy(&hits, &lanes, sizeof hits);
  return hits;
}

inline bool Any(Hits hits) {
  return (hits.half[0] | hits.half[1]) != 0;
}

// The first lane that is set (0-15), 16 when none.
inline unsigned FirstHit(Hits hits) {
  constexpr bool kLittle = std::endian::native == std::endian::little;
  auto lane = [](std::uint64_t h) {
    return static_cast<unsigned>(kLittle ? std::countr_zero(h) : std::countl_zero(h)) / 8;
  };
  if (hits.half[0] != 0) return lane(hits.half[0]);
  return hits.half[1] != 0 ? 8 + lane(hits.half[1]) : 16;
}

// The index of the first byte for which Test holds in the 32 from Bytes
// on, 32 when none. Two blocks a step halve the tests of a long run.
template <typename Test>
unsigned FirstInPair(const unsigned char* bytes, Test test) {
  auto first = test(LoadBlock(bytes)), second = test(LoadBlock(bytes + 16));
  if (!Any(HitsOf(first | second))) return 32;
  unsigned hit = FirstHit(HitsOf(first));
  return hit < 16 ? hit : 16 + FirstHit(HitsOf(second));
}

// The index of the first byte for which Test holds in the 64 from Bytes
// on, 64 when none.
template <typename Test>
unsigned FirstInQuad(const unsigned char* bytes, Test test) {
  auto a = test(LoadBlock(bytes)), b = test(LoadBlock(bytes + 16));
  auto c = test(LoadBlock(bytes + 32)), d = test(LoadBlock(bytes + 48));
  if (!Any(HitsOf((a | b) | (c | d)))) return 64;
  if (Any(HitsOf(a | b))) {
    unsigned hit = FirstHit(HitsOf(a));
    return hit < 16 ? hit : 16 + FirstHit(HitsOf(b));
  }
  unsigned hit = FirstHit(HitsOf(c));
  return hit < 16 ? 32 + hit : 48 + FirstHit(HitsOf(d));
}

// The index of the first byte for which Test holds, or Count. Test takes a
// block and gives its lanes' results; Holds gives one byte's.
template <typename Test, typename Holds>
std::size_t FindFirst(const unsigned char* bytes, std::size_t count, Test test, Holds holds) {
  if (count < 16) {
    std::size_t i = 0;
    while (i < count && !holds(bytes[i])) ++i;
    return i;
  }
  // Words are short: most searches end in the first block.
  unsigned hit = FirstHit(HitsOf(test(LoadBlock(bytes))));
  if (hit < 16) return hit;
  std::size_t i = 16;
  for (; i + 32 <= count; i += 32) {
    hit = FirstInPair(bytes + i, test);
    if (hit < 32) return i + hit;
  }
  if (i + 16 <= count) {
    hit = FirstHit(HitsOf(test(LoadBlock(bytes + i))));
    if (hit < 16) return i + hit;
    i += 16;
  }
  if (i == count) return count;
  // The last 16 bytes, overlapping ones already found clear, so a hit is
  // always past them.
  std::size_t last = count - 16;
  hit = FirstHit(HitsOf(test(LoadBlock(bytes + last))));
  return hit < 16 ? last + hit : count;
}

// As FindFirst, for bytes followed by at least 63 more that may be read:
// no byte loop for the last few.
template <typename Test>
std::size_t FindFirstWithSlack(const unsigned char* bytes, std::size_t count, Test test) {
  for (std::size_t i = 0; i < count; i += 64) {
    unsigned hit = FirstInQuad(bytes + i, test);
    if (hit < 64) return i + hit < count ? i + hit : count;
  }
  return count;
}

// Lanes below Limit, compared as signed bytes after flipping the top bit:
// SSE2 has no unsigned compare, and this is two instructions.
inline auto Below(Block block, unsigned char limit) {
  using SignedBlock = signed char __attribute__((vector_size(16)));
  return (SignedBlock)(block ^ 0x80) < static_cast<signed char>(limit ^ 0x80);
}

}  // namespace byte_search

// The index of the first byte below Limit, or Count; the 63 bytes after
// the Count must be readable, whatever they hold.
inline std::size_t FindByteBelowWithSlack(const unsigned char* bytes, std::size_t count,
                                          unsigned char limit) {
  return byte_search::FindFirstWithSlack(
      bytes, count, [limit](byte_search::Block block) { return byte_search::Below(block, limit); });
}

// The index of the first byte equal to Wanted, or Count.
inline std::size_t FindByte(const unsigned char* bytes, std::size_t count, unsigned char wanted) {
  return byte_search::FindFirst(
      bytes, count, [wanted](byte_search::Block block) { return block == wanted; },
      [wanted](unsigned char c) { return c == wanted; });
}
