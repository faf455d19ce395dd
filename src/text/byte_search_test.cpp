#include "text/byte_search.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "text/byte_search_portable.h"

namespace {

// Every length up to past four blocks, the wanted byte at every place, or
// nowhere. The bytes before the searched range hold the wanted byte, so a
// search that reads before it fails; the byte right after the range is the
// wanted one too, which must not be reported.
TEST(ByteSearch, FindsTheFirstWantedByteInEveryLengthAndPlace) {
  for (std::size_t count = 0; count <= 140; ++count) {
    for (std::size_t at = 0; at <= count; ++at) {
      std::vector<unsigned char> bytes(1 + count + 1, ' ');
      for (std::size_t i = 1; i <= count; ++i) bytes[i] = static_cast<unsigned char>('a' + i % 26);
      if (at < count) bytes[1 + at] = ' ';
      if (at + 1 < count) bytes[2 + at] = ' ';  // a second, later hit
      EXPECT_EQ(FindByte(bytes.data() + 1, count, ' '), at) << count << " " << at;
    }
  }
}

TEST(ByteSearch, ComparesBytesAsUnsigned) {
  unsigned char bytes[20] = {200, 255, 128, 127, 27, 26, 0};
  EXPECT_EQ(FindByte(bytes, 20, 255), 1u);
  EXPECT_EQ(FindByte(bytes, 20, 0), 6u);
  EXPECT_EQ(FindByte(bytes, 20, 128), 2u);
}

// The bit masks, of the machine's own file and of the portable one, bit for
// bit against a byte loop: bytes around every limit's edge and the top bit,
// at every place of 64.
TEST(ByteSearch, GivesABitForEveryMatchingByte) {
  const unsigned char values[] = {0, 1, 9, 10, 13, 25, 26, 27, 31, 32, 33, 127, 128, 154, 255};
  std::mt19937 random(3);
  for (int round = 0; round < 3000; ++round) {
    unsigned char bytes[64];
    for (unsigned char& b : bytes) b = values[random() % sizeof values];
    unsigned char wanted = values[random() % sizeof values];
    unsigned char limit = values[1 + random() % (sizeof values - 1)];  // at least 1
    std::uint64_t equal = 0, below = 0;
    for (unsigned i = 0; i < 64; ++i) {
      equal |= static_cast<std::uint64_t>(bytes[i] == wanted) << i;
      below |= static_cast<std::uint64_t>(bytes[i] < limit) << i;
    }
    ASSERT_EQ(EqualBits32(bytes, wanted), equal & 0xffffffffu) << round;
    ASSERT_EQ(BelowBits64(bytes, limit), below) << round;
    for (unsigned block = 0; block < 4; ++block) {
      const unsigned char* at = bytes + 16 * block;
      unsigned equal16 = static_cast<unsigned>(equal >> 16 * block & 0xffff);
      unsigned below16 = static_cast<unsigned>(below >> 16 * block & 0xffff);
      ASSERT_EQ(byte_search::vectors::EqualBits(at, wanted), equal16) << round;
      ASSERT_EQ(byte_search::vectors::BelowBits(at, limit), below16) << round;
    }
  }
}

}  // namespace
