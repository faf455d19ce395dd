#include "app/content_digest.h"

#include <gtest/gtest.h>

#include <string>

namespace {

ContentDigest DigestInPieces(const std::string& text, std::size_t piece) {
  ContentDigest digest;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t at = 0; at < text.size(); at += piece)
    AddToDigest(digest, bytes + at, std::min(piece, text.size() - at));
  return digest;
}

ContentDigest DigestOf(const std::string& text) {
  return DigestInPieces(text, text.size() + 1);
}

const std::string kConfig =
    "EchoArea A05 areas/a05 -$\r\nEchoArea A06 areas/a06 -$\r\n; a comment\r\n\x1A tail";

// The pass reads in its buffer's pieces, the check in large blocks.
TEST(ContentDigest, IsTheSameHoweverTheBytesArePieced) {
  for (std::size_t piece : {1u, 3u, 7u, 8u, 9u, 13u, 64u})
    EXPECT_TRUE(SameDigest(DigestInPieces(kConfig, piece), DigestOf(kConfig))) << piece;
  EXPECT_TRUE(SameDigest(DigestOf(""), ContentDigest{}));
}

// A save in place that keeps the size: one byte anywhere, or two lines
// exchanged, is a difference.
TEST(ContentDigest, TellsEveryChangeOfTheSameSize) {
  const ContentDigest read = DigestOf(kConfig);
  for (std::size_t at = 0; at < kConfig.size(); ++at) {
    for (unsigned char bit : {0x01, 0x80}) {  // each byte's lowest and highest bit
      std::string changed = kConfig;
      changed[at] = static_cast<char>(changed[at] ^ bit);
      EXPECT_FALSE(SameDigest(DigestOf(changed), read)) << at << " " << int{bit};
    }
  }
  // A bit carried over into the next byte's place is another word.
  EXPECT_FALSE(SameDigest(DigestOf(std::string("\x80\0\0\0\0\0\0\0", 8)),
                          DigestOf(std::string("\0\x01\0\0\0\0\0\0", 8))));
  std::string spliced = kConfig;
  spliced.replace(0, 27, kConfig.substr(27, 27));
  spliced.replace(27, 27, kConfig.substr(0, 27));
  EXPECT_FALSE(SameDigest(DigestOf(spliced), read));
}

TEST(ContentDigest, TellsFilesOfAnotherLength) {
  EXPECT_FALSE(SameDigest(DigestOf(std::string(8, '\0')), DigestOf(std::string(16, '\0'))));
  EXPECT_FALSE(SameDigest(DigestOf(std::string(3, '\0')), DigestOf("")));
  EXPECT_FALSE(SameDigest(DigestOf(kConfig + "\r\n"), DigestOf(kConfig)));
}

}  // namespace
