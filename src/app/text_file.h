// A text file read or written through its own buffer of 128 bytes, and the
// line model of SQUISH.CFG and SQUISH.TMP:
// - a line read ends at CR, CR LF or LF; the text ends in front of a
//   Ctrl-Z, which is never consumed, or at the end of the file;
// - a line read comes as the pieces of it that the buffer holds, so a
//   line of any length passes through the 128 bytes;
// - a line written ends in CR LF, whatever end it had when read;
// - written bytes reach the file when the buffer is full and when it
//   closes, and nothing is written through in between.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "app/files.h"
#include "text/character_codes.h"

constexpr std::size_t kTextBufferSize = 128;
// Bytes past the buffer that a search may read and ignore: a piece read
// may be searched 32 bytes at a time from any byte on, and copied 64 bytes
// at a time from its start, which may be the buffer's end (CopyPieceBytes).
constexpr std::size_t kTextSearchSlack = 64;

// Only text_file.cpp and the inline functions of this header look inside:
// the rest of the program goes through the functions below.
struct TextFile {
  FileHandle handle;
  unsigned char buffer[kTextBufferSize + kTextSearchSlack];
  std::size_t position = 0;       // next byte to read, or bytes collected to write
  std::size_t count = 0;          // bytes the last read gave
  std::uint64_t bufferStart = 0;  // offset in the file of buffer[0]
  // A bit per byte of the buffer, set where a line may end: found for the
  // whole buffer when it is read, so each line takes its end from here.
  // Bits behind the read position are cleared as it passes them; bits at
  // or past the count stand for no byte read and are never taken.
  std::uint64_t lineEnds[kTextBufferSize / 64] = {};
};

int OpenTextFile(TextFile& file, FileHandle directory, const char* name);
int CreateTextFile(TextFile& file, FileHandle directory, const char* name, const TextFile& model);
int IdentifyTextFile(const TextFile& file, FileIdentity* identity);

// Part of the line being read: bytes that the buffer holds. They stay
// valid until the next read from the file, and 32 bytes from any of them
// may be read (bytes past the piece hold anything). ReadLinePiece fills
// all of it, so it is not cleared when made, once a line or more.
struct LinePiece {
  const unsigned char* bytes;
  std::size_t count;
  bool lineEnds;  // the line ends after them: at its end, a Ctrl-Z or the end of the file
};

// The next piece of the line being read; the buffer is refilled first when
// it is spent. At the end of the text the piece is empty and ends the line.
// Inline, as every line takes one or two: the first byte below 27 after
// the read position is nearly always the line's end.
int RefillTextFile(TextFile& file);                    // for the inline functions only
std::size_t LineEndPastOtherControls(TextFile& file);  // likewise
inline int ReadLinePiece(TextFile& file, LinePiece* piece) {
  if (file.position == file.count) {
    if (int error = RefillTextFile(file)) return error;
  }
  std::uint64_t low = file.lineEnds[0];
  // 128, past any count, when the buffer holds no line end
  std::size_t end = low != 0 ? std::countr_zero(low) : 64 + std::countr_zero(file.lineEnds[1]);
  // The byte is below 27: one bit test tells CR, LF and Ctrl-Z.
  constexpr std::uint32_t kEndBytes = 1u << kCarriageReturn | 1u << kLineFeed | 1u << kCtrlZ;
  bool lineEnds = true;
  if (end >= file.count || (kEndBytes >> file.buffer[end] & 1) == 0) {
    if (end < file.count) end = LineEndPastOtherControls(file);
    // A piece that reaches the end of the buffer leaves the line open: the
    // next read may continue it, or find the file ended.
    lineEnds = end < file.count || file.count == 0;
    if (end > file.count) end = file.count;
  }
  piece->bytes = file.buffer + file.position;
  piece->count = end - file.position;
  piece->lineEnds = lineEnds;
  file.position = end;
  return 0;
}

// Consumes the end of the line whose last piece was read: CR, CR LF or
// LF. A Ctrl-Z, and the end of the file, stay. Inline for the CR LF that
// ends nearly every line, when both lie in the same half of the buffer.
int SkipLineEndInFull(TextFile& file);
// The byte past those read is never CR or LF, so a CR LF found at the
// read position lies in the buffer.
inline bool SkipCrLfInBuffer(TextFile& file) {
  static constexpr unsigned char kCrLf[2] = {kCarriageReturn, kLineFeed};
  std::size_t at = file.position;
  if (std::memcmp(file.buffer + at, kCrLf, 2) != 0 || at % 64 == 63) return false;
  file.lineEnds[at / 64] &= ~3ull << at % 64;  // the bits below are clear already
  file.position = at + 2;
  return true;
}
inline int SkipLineEnd(TextFile& file) {
  return SkipCrLfInBuffer(file) ? 0 : SkipLineEndInFull(file);
}

// Offset in the file of the next byte to read: where a line starts.
std::uint64_t ReadOffset(const TextFile& file);

// Count bytes from Offset on, read again from the file itself: for a part
// of a long line that the buffer no longer holds.
int ReadTextAgain(const TextFile& file, std::uint64_t offset, unsigned char* bytes,
                  std::size_t count);

// True when no byte is left or the next one is Ctrl-Z. Inline while the
// buffer holds bytes, as the pass asks after every line.
int AtEndOfTextInFull(TextFile& file, bool* atEnd);
inline int AtEndOfText(TextFile& file, bool* atEnd) {
  if (file.position == file.count) return AtEndOfTextInFull(file, atEnd);
  *atEnd = file.buffer[file.position] == 26;  // Ctrl-Z
  return 0;
}

// Collects bytes in the buffer, writing it out whenever it is full.
int WriteTextBytes(TextFile& file, const unsigned char* bytes, std::size_t count);
int WriteLineEnd(TextFile& file);

// Most writes fit the buffer: inline, as every kept line makes two.
int WriteTextBytesToFullBuffer(TextFile& file, const unsigned char* bytes, std::size_t count);
inline int WriteTextBytes(TextFile& file, const unsigned char* bytes, std::size_t count) {
  if (count >= kTextBufferSize - file.position)
    return WriteTextBytesToFullBuffer(file, bytes, count);
  std::memcpy(file.buffer + file.position, bytes, count);
  file.position += count;
  return 0;
}

// Copies Count bytes, at most 128, as a block of 64 or 128: fewer
// instructions than a call for the short runs a line makes. Both
// ends have the room: a piece, with its line end, lies within the 128
// bytes read and starts at most 64 bytes before their end when longer
// than 64, so the block ends in the slack; so does one written at the
// write position, when the bytes fit before the buffer's end; a joined
// head has 128 bytes.
// 16 bytes moved as one: the compiler keeps such a copy in one vector
// register, where a plain memcpy of 64 may become eight 8-byte moves once
// the pass is inlined into a larger caller.
typedef unsigned char CopyBlock __attribute__((vector_size(16)));
inline void Copy16(unsigned char* to, const unsigned char* from) {
  CopyBlock block;
  std::memcpy(&block, from, 16);
  std::memcpy(to, &block, 16);
}
inline void Copy64(unsigned char* to, const unsigned char* from) {
  Copy16(to, from);
  Copy16(to + 16, from + 16);
  Copy16(to + 32, from + 32);
  Copy16(to + 48, from + 48);
}
inline void CopyPieceBytes(unsigned char* to, const unsigned char* from, std::size_t count) {
  Copy64(to, from);
  if (count > 64) Copy64(to + 64, from + 64);
}
// As WriteTextBytes, for the bytes of a piece read (or of the head joined
// with the next): at most 128 of them. WriteLineEnd is the one place a
// written line gets its end.
int WritePieceToFullBuffer(TextFile& file, const unsigned char* bytes, std::size_t count);
inline int WritePieceBytes(TextFile& file, const unsigned char* bytes, std::size_t count) {
  if (count >= kTextBufferSize - file.position) return WritePieceToFullBuffer(file, bytes, count);
  CopyPieceBytes(file.buffer + file.position, bytes, count);
  file.position += count;
  return 0;
}
inline int WriteLineEnd(TextFile& file) {
  if (file.position + 2 >= kTextBufferSize) {
    static const unsigned char kCrLf[2] = {kCarriageReturn, kLineFeed};
    return WriteTextBytesToFullBuffer(file, kCrLf, 2);
  }
  file.buffer[file.position] = kCarriageReturn;
  file.buffer[file.position + 1] = kLineFeed;
  file.position += 2;
  return 0;
}

// Whether a written file reaches the disk before it closes.
enum class CloseMode { kNoSync, kSync };

// Writes what the buffer holds, then closes the file.
int CloseWrittenFile(TextFile& file, CloseMode mode);
int CloseReadFile(TextFile& file);
