/*
 * Streams a file through the single buffer in TextFile, whose position and count serve either
 * reading or writing, so one object does one of the two at a time. A line is read by calling
 * ReadLinePiece until a piece has lineEnds set, then SkipLineEnd once; without that call the next
 * piece would be empty at the same line end. Functions that can fail return 0 or the error of the
 * file call that failed.
 */
#include "app/text_file.h"

#include <algorithm>
#include <cstring>

#include "text/character_codes.h"

namespace {

// Drops whatever the buffer holds, so line reading comes here only once position has reached
// count. The old count goes into bufferStart before it is cleared: after blocks of 65536 and 100
// bytes, bufferStart has gone 0, 65536, 65636.
int Refill(TextFile& file) {
  file.bufferStart += file.count;
  file.position = 0;
  file.count = 0;
  if (int error = ReadBlock(file.handle, file.buffer, kTextBufferSize, &file.count)) return error;
  AddToDigest(file.read, file.buffer, file.count);
  return 0;
}

// The bytes before the first CR, LF or Ctrl-Z, or Count when there is none.
std::size_t LineLength(const unsigned char* bytes, std::size_t count) {
  static constexpr unsigned char kLineEnds[] = {kCarriageReturn, kLineFeed, kCtrlZ};
  // Each find shortens the range for the next search, so the earliest end wins: in "ab", LF, "c",
  // CR the CR gives 4, then the LF gives 2.
  for (unsigned char end : kLineEnds) {
    if (const void* found = std::memchr(bytes, end, count))
      count = static_cast<std::size_t>(static_cast<const unsigned char*>(found) - bytes);
  }
  return count;
}

}  // namespace

int OpenTextFile(TextFile& file, FileHandle directory, const char* name) {
  file = TextFile{};
  return OpenForReading(directory, name, &file.handle);
}

int CreateTextFile(TextFile& file, FileHandle directory, const char* name, const TextFile& model) {
  file = TextFile{};
  return CreateForWriting(directory, name, model.handle, &file.handle);
}

// What it held before is written nowhere either.
void DiscardTextFile(TextFile& file) {
  file.discards = true;
}

int IdentifyTextFile(const TextFile& file, FileIdentity* identity) {
  return IdentifyFile(file.handle, identity);
}

int ReadLinePiece(TextFile& file, LinePiece* piece) {
  if (file.position == file.count) {
    if (int error = Refill(file)) return error;
  }
  const unsigned char* bytes = file.buffer + file.position;
  std::size_t left = file.count - file.position;
  std::size_t length = LineLength(bytes, left);
  // A piece that reaches the end of the bytes read leaves the line open:
  // the next read may continue it, or find the file ended.
  *piece = LinePiece{bytes, length, length < left || file.count == 0};
  file.position += length;
  return 0;
}

int SkipLineEnd(TextFile& file) {
  // After a last piece, a spent buffer means the file has ended, since a piece that merely reached
  // the buffer's end leaves lineEnds false.
  if (file.position == file.count || file.buffer[file.position] == kCtrlZ) return 0;
  unsigned char end = file.buffer[file.position++];
  if (end != kCarriageReturn) return 0;
  // The LF of a CR LF may be the first byte of the next block.
  if (file.position == file.count) {
    if (int error = Refill(file)) return error;
  }
  // The refill may have given nothing, when the CR was the file's last byte.
  if (file.position < file.count && file.buffer[file.position] == kLineFeed) ++file.position;
  return 0;
}

std::uint64_t ReadOffset(const TextFile& file) {
  return file.bufferStart + file.position;
}

int ReadTextAgain(const TextFile& file, std::uint64_t offset, unsigned char* bytes,
                  std::size_t count) {
  return ReadBlockAt(file.handle, offset, bytes, count);
}

// Only a read that gives nothing is the end.
int ReadToEndOfFile(TextFile& file) {
  do {
    file.position = file.count;
    // Bytes not yet consumed can be dropped, as Refill added their whole block to the digest when
    // it came in.
    if (int error = Refill(file)) return error;
  } while (file.count != 0);
  return 0;
}

int AtEndOfText(TextFile& file, bool* atEnd) {
  if (file.position == file.count) {
    if (int error = Refill(file)) return error;
  }
  *atEnd = file.position == file.count || file.buffer[file.position] == kCtrlZ;
  return 0;
}

int WriteTextBytes(TextFile& file, const unsigned char* bytes, std::size_t count) {
  while (count > 0) {
    // Never 0, because a full buffer is emptied at once. With 65530 bytes held and 10 to add, 6
    // fill the buffer and 4 start the next.
    std::size_t part = std::min(count, kTextBufferSize - file.position);
    std::memcpy(file.buffer + file.position, bytes, part);
    file.position += part;
    bytes += part;
    count -= part;
    if (file.position == kTextBufferSize) {
      if (!file.discards) {
        if (int error = WriteBlock(file.handle, file.buffer, kTextBufferSize)) return error;
      }
      file.position = 0;
    }
  }
  return 0;
}

int WriteLineEnd(TextFile& file) {
  static constexpr unsigned char kCrLf[] = {kCarriageReturn, kLineFeed};
  return WriteTextBytes(file, kCrLf, sizeof kCrLf);
}

int CloseWrittenFile(TextFile& file, CloseMode mode) {
  int error = WriteBlock(file.handle, file.buffer, file.position);
  if (error == 0 && mode == CloseMode::kSync) error = SyncFile(file.handle);
  // Closes even after a failed write or sync; the earlier error is the one returned.
  int closeError = CloseFile(file.handle);
  return error != 0 ? error : closeError;
}

int CloseReadFile(TextFile& file) {
  return CloseFile(file.handle);
}
