// A text file read or written through its own buffer of 128 bytes. Read
// lines end at CR, CR LF or LF, and the text ends in front of a Ctrl-Z;
// written bytes reach the file when the buffer is full and when it closes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/files.h"

constexpr std::size_t kTextBufferSize = 128;
constexpr unsigned char kCtrlZ = 26;

struct TextFile {
  FileHandle handle;
  unsigned char buffer[kTextBufferSize];
  std::size_t position = 0;    // next byte to read, or bytes collected to write
  std::size_t count = 0;       // bytes the last read gave
  std::uint64_t bufferStart = 0;  // offset in the file of buffer[0]
};

int OpenTextFile(TextFile& file, const char* name);
int CreateTextFile(TextFile& file, const char* name, const TextFile& model);

// Reads the next 128 bytes; afterwards count is 0 at the end of the file.
int RefillTextFile(TextFile& file);

inline std::uint64_t ReadOffset(const TextFile& file) { return file.bufferStart + file.position; }

// True when no byte is left or the next one is Ctrl-Z.
int AtEndOfText(TextFile& file, bool* atEnd);

int WriteTextBytes(TextFile& file, const unsigned char* bytes, std::size_t count);

// Writes what the buffer holds; with Sync the file reaches the disk first.
int CloseWrittenFile(TextFile& file, bool sync);
int CloseReadFile(TextFile& file);
