#include "app/text_file.h"

#include <cstring>

int OpenTextFile(TextFile& file, const char* name) {
  file = TextFile{};
  return OpenForReading(name, &file.handle);
}

int CreateTextFile(TextFile& file, const char* name, const TextFile& model) {
  file = TextFile{};
  return CreateForWriting(name, model.handle, &file.handle);
}

int RefillTextFile(TextFile& file) {
  file.bufferStart += file.count;
  file.position = 0;
  file.count = 0;
  return ReadBlock(file.handle, file.buffer, kTextBufferSize, &file.count);
}

int AtEndOfText(TextFile& file, bool* atEnd) {
  if (file.position == file.count) {
    int error = RefillTextFile(file);
    if (error != 0) return error;
  }
  *atEnd = file.count == 0 || file.buffer[file.position] == kCtrlZ;
  return 0;
}

int WriteTextBytes(TextFile& file, const unsigned char* bytes, std::size_t count) {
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

int CloseWrittenFile(TextFile& file, bool sync) {
  int error = WriteBlock(file.handle, file.buffer, file.position);
  file.position = 0;
  if (error == 0 && sync) error = SyncFile(file.handle);
  int closeError = CloseFile(file.handle);
  return error != 0 ? error : closeError;
}

int CloseReadFile(TextFile& file) { return CloseFile(file.handle); }
