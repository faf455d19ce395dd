#include "text/byte_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

// Every length up to past four blocks, the wanted byte at every place, or
// nowhere. The bytes before the searched range hold the wanted byte, so a
// search that reads before it fails; the search without slack has the
// wanted byte right after the range, and the one with slack a hit in the
// 63 bytes of slack, which it must not report.
TEST(ByteSearch, FindsTheFirstWantedByteInEveryLengthAndPlace) {
  for (std::size_t count = 0; count <= 140; ++count) {
    for (std::size_t at = 0; at <= count; ++at) {
      std::vector<unsigned char> bytes(1 + count + 63, 13);
      for (std::size_t i = 1; i <= count; ++i) bytes[i] = static_cast<unsigned char>('a' + i % 26);
      if (at < count) bytes[1 + at] = ' ';
      if (at + 1 < count) bytes[2 + at] = 9;  // a second, later hit
      const unsigned char* range = bytes.data() + 1;
      std::size_t expectBlank = at < count ? at : count;
      std::size_t expectBelow = at + 1 < count ? at + 1 : count;
      bytes[1 + count] = ' ';
      EXPECT_EQ(FindByte(range, count, ' '), expectBlank) << count << " " << at;
      // garbage in the slack: a hit a few bytes past the range
      std::fill(bytes.begin() + 1 + count, bytes.end(), 'z');
      bytes[1 + count + count % 7] = 13;
      EXPECT_EQ(FindByteBelowWithSlack(range, count, 27), expectBelow) << count << " " << at;
      EXPECT_EQ(FindByteBelowWithSlack(range, count, 33), expectBlank) << count << " " << at;
    }
  }
}

TEST(ByteSearch, ComparesBytesAsUnsigned) {
  unsigned char bytes[20 + 63] = {200, 255, 128, 127, 27, 26, 0};
  EXPECT_EQ(FindByteBelowWithSlack(bytes, 20, 27), 5u);  // 128 and above are not below 27
  EXPECT_EQ(FindByteBelowWithSlack(bytes, 5, 27), 5u);   // none in the range, 26 past it
  EXPECT_EQ(FindByte(bytes, 20, 255), 1u);
  EXPECT_EQ(FindByte(bytes, 20, 0), 6u);
}

}  // namespace
