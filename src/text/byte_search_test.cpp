#include "text/byte_search.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Every length up to past four blocks, the wanted byte at every place, or
// nowhere; the bytes around the searched range hold the wanted byte, so a
// search that reads outside it, or misses its overlapping last block, fails.
TEST(ByteSearch, FindsTheFirstWantedByteInEveryLengthAndPlace) {
  for (std::size_t count = 0; count <= 70; ++count) {
    for (std::size_t at = 0; at <= count; ++at) {
      std::vector<unsigned char> bytes(count + 2, 13);
      for (std::size_t i = 1; i <= count; ++i) bytes[i] = static_cast<unsigned char>('a' + i % 26);
      if (at < count) bytes[1 + at] = ' ';
      if (at + 1 < count) bytes[2 + at] = 9;  // a second, later hit
      const unsigned char* range = bytes.data() + 1;
      std::size_t expectBlank = at < count ? at : count;
      EXPECT_EQ(FindByte(range, count, ' '), expectBlank) << count << " " << at;
      std::size_t expectBelow = at + 1 < count ? at + 1 : count;
      EXPECT_EQ(FindByteBelow(range, count, 27), expectBelow) << count << " " << at;
      EXPECT_EQ(FindByteBelow(range, count, 33), expectBlank) << count << " " << at;
    }
  }
}

TEST(ByteSearch, ComparesBytesAsUnsigned) {
  const unsigned char bytes[20] = {200, 255, 128, 127, 27, 26, 0};
  EXPECT_EQ(FindByteBelow(bytes, 20, 27), 5u);  // 128 and above are not below 27
  EXPECT_EQ(FindByte(bytes, 20, 255), 1u);
  EXPECT_EQ(FindByte(bytes, 20, 0), 6u);
}

}  // namespace
