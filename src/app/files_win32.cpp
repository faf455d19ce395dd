// Files and process on Windows: error numbers are GetLastError codes.
#include <windows.h>

#include <cstring>
#include <cwchar>
#include <cwctype>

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
int ReadAgainAt(FileHandle file, std::uint64_t offset, unsigned char* buffer, std::size_t size) {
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

// The console build gets its standard handles from the system, and a file
// it opens never takes their place; no signal ends it on a failed write.
int PrepareProcess() {
  return 0;
}

// Links are not looked through here: the names are used as given.
int FindConfiguration(const char* config, const char* temp, ConfigurationNames* names) {
  if (std::strlen(config) >= kLongestPath || std::strlen(temp) >= kLongestPath)
    return ERROR_FILENAME_EXCED_RANGE;
  std::strcpy(names->config, config);
  std::strcpy(names->temp, temp);
  std::strcpy(names->directory, ".");
  return 0;
}

namespace {

HANDLE heldLock = nullptr;
wchar_t heldName[MAX_PATH];

// A mutex name holds no backslash and at most MAX_PATH characters: the
// full path, upper-cased as the file system compares it, with slashes, or
// a 64-bit FNV-1a hash of it when it is too long.
void LockNameOf(const wchar_t* path, wchar_t* name) {
  const wchar_t prefix[] = L"Global\\TAGDROP ";
  std::size_t length = std::wcslen(path), start = std::wcslen(prefix);
  std::wcscpy(name, prefix);
  if (start + length < MAX_PATH) {
    for (std::size_t i = 0; i <= length; ++i)
      name[start + i] = path[i] == L'\\' ? L'/' : static_cast<wchar_t>(std::towupper(path[i]));
    return;
  }
  unsigned long long hash = 14695981039346656037ull;
  for (std::size_t i = 0; i < length; ++i) {
    hash ^= static_cast<unsigned long long>(std::towupper(path[i]));
    hash *= 1099511628211ull;
  }
  for (int digit = 15; digit >= 0; --digit)
    name[start++] = L"0123456789ABCDEF"[(hash >> (4 * digit)) & 15];
  name[start] = 0;
}

}  // namespace

// A named mutex that lives while a run holds it: a second run finds it
// already there and stops with ERROR_ALREADY_EXISTS. The system closes it
// when the process ends.
int LockDirectory(const char* directory) {
  wchar_t wide[MAX_PATH], path[MAX_PATH], name[MAX_PATH];
  if (MultiByteToWideChar(CP_ACP, 0, directory, -1, wide, MAX_PATH) == 0) return LastError();
  DWORD length = GetFullPathNameW(wide, MAX_PATH, path, nullptr);
  if (length == 0) return LastError();
  if (length >= MAX_PATH) return ERROR_FILENAME_EXCED_RANGE;
  LockNameOf(path, name);
  if (heldLock != nullptr && std::wcscmp(name, heldName) == 0) return 0;
  HANDLE mutex = CreateMutexW(nullptr, FALSE, name);
  if (mutex == nullptr) return LastError();
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    return ERROR_ALREADY_EXISTS;
  }
  if (heldLock != nullptr) CloseHandle(heldLock);
  heldLock = mutex;
  std::wcscpy(heldName, name);
  return 0;
}

// The directory's entries are the file system's to keep: NTFS logs them.
int SyncDirectoryOf(const char*) {
  return 0;
}

std::size_t LongestFileName() { return MAX_PATH - 1; }

void WriteStandardError(const char* bytes, std::size_t length) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), bytes, Part(length), &written, nullptr);
}

void EndProcess(int exitCode) { ExitProcess(static_cast<UINT>(exitCode)); }
