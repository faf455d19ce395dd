// What a file held, in 16 bytes and its length: the bytes a pass read of
// SQUISH.CFG against the bytes SQUISH.CFG holds when it is replaced. A
// save by another program between the two shows as a difference whatever
// the file system's clock, and whether or not it changed the size. The
// digest is the same however the bytes come in pieces.
#pragma once

#include <cstddef>
#include <cstdint>

struct ContentDigest {
  std::uint64_t lanes[2] = {0x243F6A8885A308D3u, 0x13198A2E03707344u};
  std::uint64_t length = 0;
  unsigned char carried[8] = {};  // the bytes of a word not yet complete
};

void AddToDigest(ContentDigest& digest, const unsigned char* bytes, std::size_t count);
bool SameDigest(const ContentDigest& a, const ContentDigest& b);
