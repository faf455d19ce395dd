#include "app/text_file.h"

#include <cstring>

#include "text/byte_search.h"

namespace {

bool EndsLine(unsigned char c) {
  return c == kCarriageReturn || c == kLineFeed || c == kCtrlZ;
}

// The first CR, LF or Ctrl-Z. All three lie below 27, and few other bytes
// do, so one search for such a byte finds it. The bytes lie in a buffer
// with its slack after them.
std::size_t BytesBeforeLineEnd(const unsigned char* bytes, std::size_t count) {
  std::size_t at = 0;
  for (;;) {
    at += FindByteBelowWithSlack(bytes + at, count - at, kCtrlZ + 1);
    if (at == count || EndsLine(bytes[at])) return at;
    ++at;
  }
}

int RefillTextFile(TextFile& file) {
  file.bufferStart += file.count;
  file.position = 0;
  file.count = 0;
  return ReadBlock(file.handle, file.buffer, kTextBufferSize, &file.count);
}

}  // namespace

int OpenTextFile(TextFile& file, const char* name) {
  file = TextFile{};
  return OpenForReading(name, &file.handle);
}

int CreateTextFile(TextFile& file, const char* name, const TextFile& model) {
  file = TextFile{};
  return CreateForWriting(name, model.handle, &file.handle);
}

int ReadLinePiece(TextFile& file, LinePiece* piece) {
  if (file.position == file.count) {
    if (int error = RefillTextFile(file)) return error;
  }
  std::size_t available = file.count - file.position;
  std::size_t span = BytesBeforeLineEnd(file.buffer + file.position, available);
  piece->bytes = file.buffer + file.position;
  piece->count = span;
  // A piece that reaches the end of the buffer leaves the line open: the
  // next read may continue it, or find the file ended.
  piece->lineEnds = span < available || file.count == 0;
  file.position += span;
  return 0;
}

int SkipLineEnd(TextFile& file) {
  if (file.position == file.count) return 0;  // the end of the file
  unsigned char end = file.buffer[file.position];
  if (end == kCtrlZ) return 0;
  ++file.position;
  if (end != kCarriageReturn) return 0;
  // The LF of a CR LF may be the first byte of the next block.
  if (file.position == file.count) {
    if (int error = RefillTextFile(file)) return error;
  }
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

int AtEndOfText(TextFile& file, bool* atEnd) {
  if (file.position == file.count) {
    if (int error = RefillTextFile(file)) return error;
  }
  *atEnd = file.count == 0 || file.buffer[file.position] == kCtrlZ;
  return 0;
}

int WriteTextBytesToFullBuffer(TextFile& file, const unsigned char* bytes, std::size_t count) {
  while (count > 0) {
    std::size_t room = kTextBufferSize - file.position;
    std::size_t part = count < room ? count : room;
    std::memcpy(file.buffer + file.position, bytes, part);
    file.position += part;
    bytes += part;
    count -= part;
    if (file.position == kTextBufferSize) {
      int error = WriteBlock(file.handle, file.buffer, kTextBufferSize);
      if (error != 0) return error;
      file.position = 0;
    }
  }
  return 0;
}

int CloseWrittenFile(TextFile& file, CloseMode mode) {
  int error = WriteBlock(file.handle, file.buffer, file.position);
  file.position = 0;
  if (error == 0 && mode == CloseMode::kSync) error = SyncFile(file.handle);
  int closeError = CloseFile(file.handle);
  return error != 0 ? error : closeError;
}

int CloseReadFile(TextFile& file) {
  return CloseFile(file.handle);
}
