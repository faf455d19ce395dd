#include "app/content_digest.h"

#include <cstring>

namespace {

constexpr std::uint64_t kFirstPrime = 0x9E3779B185EBCA87u;
constexpr std::uint64_t kSecondPrime = 0xC2B2AE3D27D4EB4Fu;

std::uint64_t RotateLeft(std::uint64_t value, int bits) {
  return value << bits | value >> (64 - bits);
}

// Byte order fixed, so every build digests a file alike.
std::uint64_t WordOf(const unsigned char* bytes) {
  std::uint64_t word = 0;
  for (int i = 7; i >= 0; --i) word = word << 8 | bytes[i];
  return word;
}

// Two lanes, each its own mix of every word: a change that one lane
// misses the other still sees.
void MixWord(ContentDigest& digest, std::uint64_t word) {
  digest.lanes[0] = RotateLeft(digest.lanes[0] ^ word * kSecondPrime, 31) * kFirstPrime;
  digest.lanes[1] = RotateLeft(digest.lanes[1] + word * kFirstPrime, 29) * kSecondPrime;
}

}  // namespace

void AddToDigest(ContentDigest& digest, const unsigned char* bytes, std::size_t count) {
  std::size_t held = digest.length % 8;
  digest.length += count;
  if (held != 0) {
    std::size_t part = count < 8 - held ? count : 8 - held;
    std::memcpy(digest.carried + held, bytes, part);
    bytes += part;
    count -= part;
    if (held + part < 8) return;
    MixWord(digest, WordOf(digest.carried));
  }
  for (; count >= 8; bytes += 8, count -= 8) MixWord(digest, WordOf(bytes));
  std::memcpy(digest.carried, bytes, count);
}

bool SameDigest(const ContentDigest& a, const ContentDigest& b) {
  std::size_t held = a.length % 8;
  return a.length == b.length && a.lanes[0] == b.lanes[0] && a.lanes[1] == b.lanes[1] &&
         std::memcmp(a.carried, b.carried, held) == 0;
}
