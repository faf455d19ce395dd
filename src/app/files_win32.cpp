// Files and process on Windows: error numbers are GetLastError codes.
#include <windows.h>

#include <cstring>

#include "app/files.h"

namespace {

// Both opens let others read and write, never delete or move, the file.
constexpr DWORD kSharing = FILE_SHARE_READ | FILE_SHARE_WRITE;

HANDLE HandleOf(FileHandle file) { return reinterpret_cast<HANDLE>(file.value); }

int LastError() { return static_cast<int>(GetLastError()); }

// ReadFile and WriteFile take at most a DWORD at a time.
DWORD Part(std::size_t size) {
  return size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
}

}  // namespace

int OpenForReading(const char* name, FileHandle* file) {
  HANDLE handle = CreateFileA(name, GENERIC_READ, kSharing, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LastError();
  file->value = reinterpret_cast<std::intptr_t>(handle);
  return 0;
}

// A file with the read-only attribute is neither emptied nor opened. The
// attribute is asked for first: CREATE_ALWAYS refuses such a file itself,
// but a process with more rights than the attribute grants (wine run by
// root) would empty it.
int CreateForWriting(const char* name, FileHandle, FileHandle* file) {
  DWORD attributes = GetFileAttributesA(name);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
    return ERROR_ACCESS_DENIED;
  HANDLE handle = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, kSharing, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LastError();
  file->value = reinterpret_cast<std::intptr_t>(handle);
  return 0;
}

int ReadBlock(FileHandle file, unsigned char* buffer, std::size_t size, std::size_t* got) {
  DWORD read = 0;
  if (!ReadFile(HandleOf(file), buffer, Part(size), &read, nullptr)) return LastError();
  *got = read;
  return 0;
}

// Reads at Offset and puts the file pointer back, so the sequential reads
// of the text file go on where they were.
int ReadBlockAt(FileHandle file, std::uint64_t offset, unsigned char* buffer, std::size_t size) {
  HANDLE handle = HandleOf(file);
  LARGE_INTEGER zero{}, here{}, there{};
  if (!SetFilePointerEx(handle, zero, &here, FILE_CURRENT)) return LastError();
  there.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(handle, there, nullptr, FILE_BEGIN)) return LastError();
  int error = 0;
  while (size > 0 && error == 0) {
    DWORD read = 0;
    if (!ReadFile(handle, buffer, Part(size), &read, nullptr)) {
      error = LastError();
    } else if (read == 0) {
      error = ERROR_HANDLE_EOF;  // the file shrank since it was read
    } else {
      buffer += read;
      size -= read;
    }
  }
  if (!SetFilePointerEx(handle, here, nullptr, FILE_BEGIN) && error == 0) error = LastError();
  return error;
}

int WriteBlock(FileHandle file, const unsigned char* buffer, std::size_t size) {
  while (size > 0) {
    DWORD written = 0;
    if (!WriteFile(HandleOf(file), buffer, Part(size), &written, nullptr)) return LastError();
    if (written == 0) return ERROR_WRITE_FAULT;
    buffer += written;
    size -= written;
  }
  return 0;
}

int SyncFile(FileHandle file) { return FlushFileBuffers(HandleOf(file)) ? 0 : LastError(); }

int CloseFile(FileHandle file) { return CloseHandle(HandleOf(file)) ? 0 : LastError(); }

// DeleteFileA itself refuses a file with the read-only attribute.
int DeleteFileNamed(const unsigned char* name, std::size_t length) {
  if (length > LongestFileName()) return ERROR_FILENAME_EXCED_RANGE;
  if (std::memchr(name, 0, length) != nullptr) return ERROR_INVALID_NAME;
  char terminated[MAX_PATH];
  std::memcpy(terminated, name, length);
  terminated[length] = 0;
  return DeleteFileA(terminated) ? 0 : LastError();
}

// MoveFileA never replaces an existing file. Write-through is not asked
// for: MoveFileA has no such flag, and SQUISH.TMP was flushed before.
int RenameNoReplace(const char* from, const char* to) {
  return MoveFileA(from, to) ? 0 : LastError();
}

std::size_t LongestFileName() { return MAX_PATH - 1; }

void WriteStandardError(const char* bytes, std::size_t length) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), bytes, Part(length), &written, nullptr);
}

void EndProcess(int exitCode) { ExitProcess(static_cast<UINT>(exitCode)); }
