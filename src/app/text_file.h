// A text file read or written through its own buffer of 64 KiB, large
// enough that the disk, not the calls, sets the pace; and the line model
// of SQUISH.CFG and SQUISH.TMP:
// - a line read ends at CR, CR LF or LF; the text ends in front of a
//   Ctrl-Z, which is never consumed, or at the end of the file;
// - a line read comes as the pieces of it that the buffer holds, so a
//   line of any length passes through the buffer;
// - a line written ends in CR LF, whatever end it had when read;
// - written bytes reach the file when the buffer is full and when it
//   closes, and nothing is written through in between.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/content_digest.h"
#include "app/files.h"

// The fuzzer's build makes it small, so that its short inputs cross the
// buffer's end as a large file crosses this one's.
#ifndef TAGDROP_TEXT_BUFFER_SIZE
#define TAGDROP_TEXT_BUFFER_SIZE (64 * 1024)
#endif
constexpr std::size_t kTextBufferSize = TAGDROP_TEXT_BUFFER_SIZE;

// Only text_file.cpp looks inside: the rest of the program goes through
// the functions below.
struct TextFile {
  FileHandle handle;
  unsigned char buffer[kTextBufferSize];
  std::size_t position = 0;       // next byte to read, or bytes collected to write
  std::size_t count = 0;          // bytes the last read gave
  std::uint64_t bufferStart = 0;  // offset in the file of buffer[0]
  bool discards = false;          // written bytes go nowhere: a preview's SQUISH.TMP
  ContentDigest read;             // every byte read in order, each once
};

int OpenTextFile(TextFile& file, FileHandle directory, const char* name);
int CreateTextFile(TextFile& file, FileHandle directory, const char* name, const TextFile& model);
int IdentifyTextFile(const TextFile& file, FileIdentity* identity);
// A file to write that is no file: it takes every byte with no call on the
// system. It is never closed.
void DiscardTextFile(TextFile& file);

// Part of the line being read: bytes that the buffer holds, valid until
// the next read from the file.
struct LinePiece {
  const unsigned char* bytes;
  std::size_t count;
  bool lineEnds;  // the line ends after them: at its end, a Ctrl-Z or the end of the file
};

// The next piece of the line being read; the buffer is refilled first when
// it is spent. At the end of the text the piece is empty and ends the line.
int ReadLinePiece(TextFile& file, LinePiece* piece);

// Consumes the end of the line whose last piece was read: CR, CR LF or
// LF. A Ctrl-Z, and the end of the file, stay.
int SkipLineEnd(TextFile& file);

// Offset in the file of the next byte to read: where a line starts.
std::uint64_t ReadOffset(const TextFile& file);

// Count bytes from Offset on, read again from the file itself: for a part
// of a long line that the buffer no longer holds.
int ReadTextAgain(const TextFile& file, std::uint64_t offset, unsigned char* bytes,
                  std::size_t count);

// Reads on to the end of the file, past a Ctrl-Z, so that its digest
// holds every byte the file had; a file just opened is read whole.
int ReadToEndOfFile(TextFile& file);

// True when no byte is left or the next one is Ctrl-Z.
int AtEndOfText(TextFile& file, bool* atEnd);

// Collects bytes in the buffer, writing it out whenever it is full.
int WriteTextBytes(TextFile& file, const unsigned char* bytes, std::size_t count);
// The one place a written line gets its end.
int WriteLineEnd(TextFile& file);

// Whether a written file reaches the disk before it closes.
enum class CloseMode { kNoSync, kSync };

// Writes what the buffer holds, then closes the file.
int CloseWrittenFile(TextFile& file, CloseMode mode);
int CloseReadFile(TextFile& file);
