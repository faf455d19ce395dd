// The bit masks of byte_search.h with SSE2, which every x86-64 has: a
// compare and one pmovmskb give a bit per byte of a 16-byte block.
#pragma once

#include <emmintrin.h>

namespace byte_search::sse2 {

inline __m128i LoadBlock(const unsigned char* bytes) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
}

// Bit I set when Bytes[I] equals Wanted, for the 16 bytes from Bytes.
inline unsigned EqualBits(const unsigned char* bytes, unsigned char wanted) {
  __m128i hits = _mm_cmpeq_epi8(LoadBlock(bytes), _mm_set1_epi8(static_cast<char>(wanted)));
  return static_cast<unsigned>(_mm_movemask_epi8(hits));
}

// Bit I set when Bytes[I] is below Limit (at least 1), for the 16 bytes
// from Bytes: a byte is below it when subtracting Limit - 1, saturating at
// 0, leaves 0.
inline unsigned BelowBits(const unsigned char* bytes, unsigned char limit) {
  __m128i over = _mm_subs_epu8(LoadBlock(bytes), _mm_set1_epi8(static_cast<char>(limit - 1)));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(over, _mm_setzero_si128())));
}

}  // namespace byte_search::sse2
