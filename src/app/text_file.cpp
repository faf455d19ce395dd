#include "app/text_file.h"

#include <bit>
#include <cstring>

#include "text/byte_search.h"

namespace {

bool EndsLine(unsigned char c) {
  return c == kCarriageReturn || c == kLineFeed || c == kCtrlZ;
}

// CR, LF and Ctrl-Z lie below 27, and few other bytes do, so the bytes
// below 27 are where a line may end; LineEndPastOtherControls drops the
// others. Bits past the bytes read may be set: a line end found at or past
// the count is taken for none.
void FindLineEnds(TextFile& file) {
  for (std::size_t i = 0; i < kTextBufferSize / 64; ++i)
    file.lineEnds[i] = BelowBits64(file.buffer + i * 64, kCtrlZ + 1);
}

// Moves the read position past the line end at it.
void PassLineEndByte(TextFile& file) {
  file.lineEnds[file.position / 64] &= ~(1ull << file.position % 64);
  ++file.position;
}

}  // namespace

int RefillTextFile(TextFile& file) {
  file.bufferStart += file.count;
  file.position = 0;
  file.count = 0;
  int error = ReadBlock(file.handle, file.buffer, kTextBufferSize, &file.count);
  file.buffer[file.count] = 0;  // past the bytes read: no line end there
  FindLineEnds(file);
  return error;
}

// The first CR, LF or Ctrl-Z from the read position on, or 128 when none:
// other bytes below 27 found on the way are part of the line, and their
// bits go.
std::size_t LineEndPastOtherControls(TextFile& file) {
  for (;;) {
    std::size_t word = file.lineEnds[0] != 0 ? 0 : 1;
    std::uint64_t ends = file.lineEnds[word];
    if (ends == 0) return kTextBufferSize;
    std::size_t at = word * 64 + std::countr_zero(ends);
    if (EndsLine(file.buffer[at])) return at;
    file.lineEnds[word] &= ends - 1;
  }
}

int OpenTextFile(TextFile& file, FileHandle directory, const char* name) {
  file = TextFile{};
  return OpenForReading(directory, name, &file.handle);
}

int CreateTextFile(TextFile& file, FileHandle directory, const char* name, const TextFile& model) {
  file = TextFile{};
  return CreateForWriting(directory, name, model.handle, &file.handle);
}

int IdentifyTextFile(const TextFile& file, FileIdentity* identity) {
  return IdentifyFile(file.handle, identity);
}

int SkipLineEndInFull(TextFile& file) {
  if (file.position == file.count) return 0;  // the end of the file
  unsigned char end = file.buffer[file.position];
  if (end == kCtrlZ) return 0;
  PassLineEndByte(file);
  if (end != kCarriageReturn) return 0;
  // The LF of a CR LF may be the first byte of the next block.
  if (file.position == file.count) {
    if (int error = RefillTextFile(file)) return error;
  }
  if (file.position < file.count && file.buffer[file.position] == kLineFeed) PassLineEndByte(file);
  return 0;
}

std::uint64_t ReadOffset(const TextFile& file) {
  return file.bufferStart + file.position;
}

int ReadTextAgain(const TextFile& file, std::uint64_t offset, unsigned char* bytes,
                  std::size_t count) {
  return ReadBlockAt(file.handle, offset, bytes, count);
}

int AtEndOfTextInFull(TextFile& file, bool* atEnd) {
  if (file.position == file.count) {
    if (int error = RefillTextFile(file)) return error;
  }
  *atEnd = file.count == 0 || file.buffer[file.position] == kCtrlZ;
  return 0;
}

int WriteTextBytesToFullBuffer(TextFile& file, const unsigned char* bytes, std::size_t count) {
  std::size_t room = kTextBufferSize - file.position;
  for (; count >= room; room = kTextBufferSize) {
    std::memcpy(file.buffer + file.position, bytes, room);
    file.position = kTextBufferSize;  // as it stays when the write fails
    if (int error = WriteBlock(file.handle, file.buffer, kTextBufferSize)) return error;
    file.position = 0;
    bytes += room;
    count -= room;
  }
  std::memcpy(file.buffer + file.position, bytes, count);
  file.position += count;
  return 0;
}

// A piece holds at most a buffer's bytes, so it fills the buffer at most once.
int WritePieceToFullBuffer(TextFile& file, const unsigned char* bytes, std::size_t count) {
  std::size_t room = kTextBufferSize - file.position;
  CopyPieceBytes(file.buffer + file.position, bytes, room);
  file.position = kTextBufferSize;  // as it stays when the write fails
  if (int error = WriteBlock(file.handle, file.buffer, kTextBufferSize)) return error;
  file.position = count - room;
  CopyPieceBytes(file.buffer, bytes + room, file.position);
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
