// Files and process on Windows: error numbers are GetLastError codes.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>

#include "app/files.h"
#include "text/character_codes.h"

namespace {

// Both opens let others read and write, never delete or move, the file.
constexpr DWORD kSharing = FILE_SHARE_READ | FILE_SHARE_WRITE;

HANDLE HandleOf(FileHandle file) {
  return reinterpret_cast<HANDLE>(file.value);
}

int LastError() {
  return static_cast<int>(GetLastError());
}

// The longest path the system takes, in UTF-16 units, with the "\\?\" prefix.
constexpr std::size_t kLongestSystemPath = 32767;

// A name of the system's longest form, read before the "\\?\" prefix.
constexpr std::size_t kLongestFileName = kLongestSystemPath - 1 - 8;

// ReadFile and WriteFile take at most a DWORD at a time.
DWORD OneCallCount(std::size_t size) {
  return size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
}

// A UTF-16 name ended by 0, in a buffer sized to it. Its memory comes from
// malloc, so no C++ allocation, and none of the exception code it brings,
// is linked into the exe: a name that finds no memory is an error number.
class WideText {
 public:
  WideText() = default;
  WideText(const WideText&) = delete;
  WideText& operator=(const WideText&) = delete;
  ~WideText() { std::free(units_); }

  const wchar_t* c_str() const { return units_ != nullptr ? units_ : L""; }
  std::size_t size() const { return size_; }
  wchar_t operator[](std::size_t at) const { return units_[at]; }
  bool empty() const { return size_ == 0; }
  // Room for Length units and the end, to be written by a system call;
  // nullptr when there is no memory for it.
  wchar_t* Room(std::size_t length) {
    std::free(units_);
    size_ = 0;
    units_ = static_cast<wchar_t*>(std::calloc(length + 1, sizeof(wchar_t)));
    if (units_ != nullptr) size_ = length;
    return units_;
  }
  // Keeps the first Length units.
  void Cut(std::size_t length) {
    size_ = length;
    units_[length] = 0;
  }
  bool Assign(const wchar_t* begin, const wchar_t* end) {
    std::size_t length = static_cast<std::size_t>(end - begin);
    if (Room(length) == nullptr) return false;
    std::wmemcpy(units_, begin, length);
    return true;
  }
  bool StartsWith(const wchar_t* prefix) const {
    return std::wcsncmp(c_str(), prefix, std::wcslen(prefix)) == 0;
  }

 private:
  wchar_t* units_ = nullptr;
  std::size_t size_ = 0;
};

// The full path of Name, in a buffer sized to it.
int FullPathOf(const WideText& name, WideText* full) {
  DWORD size = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
  if (size == 0) return LastError();
  wchar_t* room = full->Room(size);
  if (room == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  DWORD length = GetFullPathNameW(name.c_str(), size, room, nullptr);
  if (length == 0) return LastError();
  if (length >= size) return ERROR_FILENAME_EXCED_RANGE;  // the directory changed meanwhile
  full->Cut(length);
  return 0;
}

// A name in UTF-16, read in the ANSI code page as the -A calls read it
// (Flags 0, as they do, or MB_ERR_INVALID_CHARS), in a buffer sized to it.
// A name whose full path reaches MAX_PATH becomes that path with the
// "\\?\" prefix, which passes it on without MAX_PATH's limit also where
// the manifest's longPathAware is not honoured (before Windows 10 1607, or
// with long paths off in the registry). Shorter names stay as given.
int WideName(const char* name, WideText* wide, DWORD flags = MB_ERR_INVALID_CHARS) {
  int count = MultiByteToWideChar(CP_ACP, flags, name, -1, nullptr, 0);
  if (count == 0) return LastError();
  wchar_t* units = wide->Room(static_cast<std::size_t>(count));
  if (units == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  if (MultiByteToWideChar(CP_ACP, flags, name, -1, units, count) == 0) return LastError();
  wide->Cut(static_cast<std::size_t>(count) - 1);
  if (wide->StartsWith(L"\\\\?\\")) return 0;
  WideText full;
  // Room for the 8.3 name the system may add to a directory's name.
  if (wide->size() + 12 < MAX_PATH &&
      (FullPathOf(*wide, &full) != 0 || full.size() + 12 < MAX_PATH))
    return 0;
  if (full.empty()) {
    if (int error = FullPathOf(*wide, &full)) return error;
  }
  bool share = full.StartsWith(L"\\\\");
  const wchar_t* prefix = share ? L"\\\\?\\UNC\\" : L"\\\\?\\";
  const wchar_t* rest = full.c_str() + (share ? 2 : 0);
  std::size_t prefixLength = std::wcslen(prefix), restLength = std::wcslen(rest);
  wchar_t* joined = wide->Room(prefixLength + restLength);
  if (joined == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  std::wmemcpy(joined, prefix, prefixLength);
  std::wmemcpy(joined + prefixLength, rest, restLength);
  return wide->size() < kLongestSystemPath ? 0 : ERROR_FILENAME_EXCED_RANGE;
}

// A junction or a symbolic link to a directory: a name that stands for
// another. Its tag tells it from a directory; wine shows a POSIX link to a
// directory with no tag, so there it counts as the directory.
bool IsDirectoryLink(const wchar_t* name) {
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW(name, &entry);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  return (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         IsReparseTagNameSurrogate(entry.dwReserved0);
}

// The path of the file a name opens, links followed, as the system gives
// it: every path it gives has the same form, whatever drive or link led
// there.
int FinalPath(const wchar_t* name, WideText* path) {
  HANDLE handle = CreateFileW(name, FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LastError();
  // Asked again with the room it needs when the first buffer is short.
  DWORD room = MAX_PATH, length = 0;
  for (int tries = 0; tries < 2; ++tries) {
    wchar_t* units = path->Room(room);
    if (units == nullptr) {
      CloseHandle(handle);
      return ERROR_NOT_ENOUGH_MEMORY;
    }
    length = GetFinalPathNameByHandleW(handle, units, room, FILE_NAME_NORMALIZED);
    if (length < room) break;
    room = length;  // what it needs, its end included
  }
  int error = length == 0 ? LastError() : length >= room ? ERROR_FILENAME_EXCED_RANGE : 0;
  if (error == 0) path->Cut(length);
  CloseHandle(handle);
  return error;
}

// Names compare as the file system compares them: without regard to case.
bool SameName(const wchar_t* a, int aLength, const wchar_t* b, int bLength) {
  return CompareStringOrdinal(a, aLength, b, bLength, TRUE) == CSTR_EQUAL;
}

// The last part of a name, and the folder it is in ("." for none).
const wchar_t* SplitName(const wchar_t* name, WideText* folder) {
  const wchar_t* last = name;
  for (const wchar_t* at = name; *at != 0; ++at)
    if (*at == L'\\' || *at == L'/') last = at + 1;
  static const wchar_t kHere[] = L".";
  // A folder without memory for its name reads as none: no link is refused.
  if (last == name)
    folder->Assign(kHere, kHere + 1);
  else
    folder->Assign(name, last);
  return last;
}

// A name that opens a file under another name is a link the system does
// not show as one (wine shows a POSIX symbolic link as the file it names,
// and deletes or moves that file for it), so the name cannot be removed
// without what it names: refused. A hard link is its own name. Where the
// system cannot give the paths (some network file systems), the name is
// taken as its own: Windows itself shows its links as links.
int RefuseHiddenLink(const wchar_t* name) {
  WideText folder;
  const wchar_t* last = SplitName(name, &folder);
  WideText folderPath, filePath;
  if (FinalPath(folder.c_str(), &folderPath) != 0 || FinalPath(name, &filePath) != 0) return 0;
  std::size_t folderLength = folderPath.size();
  if (folderLength > 0 && folderPath[folderLength - 1] == L'\\') --folderLength;
  bool own = filePath.size() > folderLength && filePath[folderLength] == L'\\' &&
             SameName(filePath.c_str(), static_cast<int>(folderLength), folderPath.c_str(),
                      static_cast<int>(folderLength)) &&
             SameName(filePath.c_str() + folderLength + 1, -1, last, -1);
  return own ? 0 : ERROR_ACCESS_DENIED;
}

// An on-access scanner or an indexer opens a file just closed or renamed
// for a moment without letting it be moved or deleted: its hold is waited
// out, 50 ms and then twice as long each time, about 3 s in all, before
// the failure counts.
template <typename Call>
int WaitingOutScanners(Call call) {
  DWORD pause = 50;
  for (;;) {
    if (call()) return 0;
    DWORD error = GetLastError();
    bool held = error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED;
    if (!held || pause > 1600) return static_cast<int>(error);
    Sleep(pause);
    pause *= 2;
  }
}

// Frees the name for a file of our own, so nothing is written through a
// file that was there: a read-only file or a directory is refused as the
// system refuses them; a link the system shows as one goes, never what it
// names (DeleteFileW and RemoveDirectoryW take the link itself); a hard
// link loses only this name.
// The attribute is asked for first, so the refusal never rests on what the
// process's rights would allow.
int ClearName(const wchar_t* name) {
  DWORD attributes = GetFileAttributesW(name);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND ? 0 : static_cast<int>(error);
  }
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) return ERROR_ACCESS_DENIED;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    if (!IsDirectoryLink(name)) return ERROR_ACCESS_DENIED;
    return RemoveDirectoryW(name) ? 0 : LastError();
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    if (int error = RefuseHiddenLink(name)) return error;
  }
  return WaitingOutScanners(
      [&] { return DeleteFileW(name) != 0 || GetLastError() == ERROR_FILE_NOT_FOUND; });
}

}  // namespace

const FileHandle kCurrentDirectory{};

int OpenForReading(FileHandle, const char* name, FileHandle* file) {
  WideText wide;
  if (int error = WideName(name, &wide, 0)) return error;
  HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ, kSharing, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LastError();
  file->value = reinterpret_cast<std::intptr_t>(handle);
  return 0;
}

// Another volume's file would be the same one only by chance of numbers.
const int kErrorFileReplaced = ERROR_FILE_INVALID;
const int kErrorNoSuchFile = ERROR_FILE_NOT_FOUND;

namespace {

std::int64_t TimeOf(const FILETIME& time) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(time.dwHighDateTime) << 32 |
                                   time.dwLowDateTime);
}

// Windows keeps no change time that GetFileInformationByHandle gives; the
// creation time stands in, which a save by replacement changes.
int IdentifyHandle(HANDLE handle, FileIdentity* identity) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return LastError();
  identity->exists = true;
  identity->device = info.dwVolumeSerialNumber;
  identity->number = static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
  identity->size = static_cast<std::uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
  identity->modified = TimeOf(info.ftLastWriteTime);
  identity->changed = TimeOf(info.ftCreationTime);
  return 0;
}

}  // namespace

int IdentifyFile(FileHandle file, FileIdentity* identity) {
  return IdentifyHandle(HandleOf(file), identity);
}

// Opened for its attributes only, shared every way, so no other program
// is hindered by the look; through a link, as the opens go.
int IdentifyName(FileHandle, const char* name, FileIdentity* identity) {
  WideText wide;
  if (int error = WideName(name, &wide)) return error;
  HANDLE handle = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  *identity = FileIdentity{};
  if (handle == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? 0
                                                                          : static_cast<int>(error);
  }
  int error = IdentifyHandle(handle, identity);
  CloseHandle(handle);
  return error;
}

// Both opens share no deletion or move, and a writer's save in place is
// seen in the file's times; nothing more is asked.
int HoldAgainstWriters(FileHandle, const char*, WriterHold* hold, bool* writing) {
  hold->file = FileHandle{};
  *writing = false;
  return 0;
}

int WriterWaiting(const WriterHold&, bool* waiting) {
  *waiting = false;
  return 0;
}

void LetWritersIn(WriterHold*) {}

int CreateForWriting(FileHandle, const char* name, FileHandle, FileHandle* file) {
  WideText wide;
  if (int error = WideName(name, &wide)) return error;
  if (int error = ClearName(wide.c_str())) return error;
  // CREATE_NEW: whatever took the name meanwhile is refused, not written.
  HANDLE handle = INVALID_HANDLE_VALUE;
  int error = WaitingOutScanners([&] {
    handle = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, kSharing, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    return handle != INVALID_HANDLE_VALUE;
  });
  if (error != 0) return error;
  file->value = reinterpret_cast<std::intptr_t>(handle);
  return 0;
}

int ReadBlock(FileHandle file, unsigned char* buffer, std::size_t size, std::size_t* got) {
  DWORD read = 0;
  if (!ReadFile(HandleOf(file), buffer, OneCallCount(size), &read, nullptr)) return LastError();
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
    if (!ReadFile(handle, buffer, OneCallCount(size), &read, nullptr)) {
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
    if (!WriteFile(HandleOf(file), buffer, OneCallCount(size), &written, nullptr))
      return LastError();
    if (written == 0) return ERROR_WRITE_FAULT;
    buffer += written;
    size -= written;
  }
  return 0;
}

int SyncFile(FileHandle file) {
  return FlushFileBuffers(HandleOf(file)) ? 0 : LastError();
}

int CloseFile(FileHandle file) {
  return CloseHandle(HandleOf(file)) ? 0 : LastError();
}

// DeleteFileW itself refuses a file with the read-only attribute. The
// bytes name the file as DeleteFileA would read them.
// Names have no case here: the name as written is the only one tried.
int FindFileNamed(const unsigned char* name, std::size_t length, char* found, std::size_t capacity,
                  bool* readOnly) {
  if (length >= capacity || length > kLongestFileName) return ERROR_FILENAME_EXCED_RANGE;
  if (std::memchr(name, 0, length) != nullptr) return ERROR_INVALID_NAME;
  std::memcpy(found, name, length);
  found[length] = 0;
  WideText wide;
  if (int error = WideName(found, &wide, 0)) return error;
  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return LastError();
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return ERROR_DIRECTORY;
  *readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  return 0;
}

int DeleteFileNamed(const unsigned char* name, std::size_t length) {
  if (length > kLongestFileName) return ERROR_FILENAME_EXCED_RANGE;
  if (std::memchr(name, 0, length) != nullptr) return ERROR_INVALID_NAME;
  char* terminated = static_cast<char*>(std::malloc(length + 1));
  if (terminated == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  std::memcpy(terminated, name, length);
  terminated[length] = 0;
  WideText wide;
  int error = WideName(terminated, &wide, 0);
  std::free(terminated);
  if (error != 0) return error;
  return DeleteFileW(wide.c_str()) ? 0 : LastError();
}

// SQUISH.TMP or SQUISH.CFG: a scanner's hold on the file is waited out.
int DeleteFileIn(FileHandle, const char* name) {
  WideText wide;
  if (int error = WideName(name, &wide, 0)) return error;
  return WaitingOutScanners([&] { return DeleteFileW(wide.c_str()) != 0; });
}

namespace {

// The attributes a user or a program set on SQUISH.CFG that the new file
// keeps: hidden, system and archive.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;

int CarryAttributes(const wchar_t* from, const wchar_t* to) {
  DWORD attributes = GetFileAttributesW(from);
  if (attributes == INVALID_FILE_ATTRIBUTES) return LastError();
  DWORD kept = attributes & kKeptAttributes;
  if (kept == 0) return 0;
  return SetFileAttributesW(to, kept) ? 0 : LastError();
}

}  // namespace

namespace {

// Whether a program other than this one holds the file without letting it
// be deleted: the look asks for delete access and shares every use.
int CheckNoHolder(const wchar_t* name) {
  HANDLE look = CreateFileW(name, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (look == INVALID_HANDLE_VALUE) return LastError();
  CloseHandle(look);
  return 0;
}

}  // namespace

// Before anything is deleted: a read-only SQUISH.CFG, or one that a
// message tracker holds open without letting it be deleted, would refuse
// the replace. This run's own read shares no deletion either, so it is let
// go for the look and taken again, and a file changed in that moment
// counts as replaced.
int CheckReplaceable(FileHandle, const char* name, FileHandle* config) {
  FileIdentity before, after;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(HandleOf(*config), &info)) return LastError();
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) return ERROR_ALREADY_EXISTS;
  if (int error = IdentifyHandle(HandleOf(*config), &before)) return error;
  WideText wide;
  if (int error = WideName(name, &wide, 0)) return error;
  CloseHandle(HandleOf(*config));
  int held = WaitingOutScanners([&] { return CheckNoHolder(wide.c_str()) == 0; });
  HANDLE again = CreateFileW(wide.c_str(), GENERIC_READ, kSharing, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  config->value = reinterpret_cast<std::intptr_t>(again);
  if (again == INVALID_HANDLE_VALUE) return LastError();
  if (held != 0) return held;
  if (int error = IdentifyHandle(again, &after)) return error;
  bool same = before.device == after.device && before.number == after.number &&
              before.size == after.size && before.modified == after.modified;
  return same ? 0 : kErrorFileReplaced;
}

// One call that replaces SQUISH.CFG, written through: at no moment is
// there no file of that name. A read-only SQUISH.CFG is never replaced.
int ReplaceConfiguration(FileHandle, const char* temp, const char* config, bool* exchanged) {
  *exchanged = false;
  WideText wideTemp, wideConfig;
  if (int error = WideName(temp, &wideTemp)) return error;
  if (int error = WideName(config, &wideConfig)) return error;
  DWORD attributes = GetFileAttributesW(wideConfig.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return LastError();
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) return ERROR_ALREADY_EXISTS;
  if (int error = CarryAttributes(wideConfig.c_str(), wideTemp.c_str())) return error;
  return WaitingOutScanners([&] {
    return MoveFileExW(wideTemp.c_str(), wideConfig.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  });
}

// Never asked for: the replace above exchanges nothing.
int ExchangeNames(FileHandle, const char*, const char*) {
  return ERROR_NOT_SUPPORTED;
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
  names->directory = FileHandle{};
  names->indirect = false;
  std::strcpy(names->config, config);
  std::strcpy(names->temp, temp);
  return 0;
}

void ReleaseConfiguration(ConfigurationNames*) {}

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
    name[start++] = static_cast<wchar_t>(kHexDigits[(hash >> (4 * digit)) & 15]);
  name[start] = 0;
}

}  // namespace

// A named mutex that lives while a run holds it: a second run finds it
// already there and stops with ERROR_ALREADY_EXISTS. The system closes it
// when the process ends.
int LockDirectory(const ConfigurationNames&) {
  WideText wide, path;
  wchar_t name[MAX_PATH];
  if (int error = WideName(".", &wide)) return error;
  if (int error = FullPathOf(wide, &path)) return error;
  LockNameOf(path.c_str(), name);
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
int SyncDirectory(FileHandle) {
  return 0;
}

// A file's owner is no user of this program's: nothing to take.
int TakeRightsOfOwner(FileHandle, const char*) {
  return 0;
}

void TakeOwnRightsBack() {}

void WaitMilliseconds(unsigned milliseconds) {
  Sleep(milliseconds);
}

void WriteStandardError(const char* bytes, std::size_t length) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), bytes, OneCallCount(length), &written, nullptr);
}

void EndProcess(int exitCode) {
  ExitProcess(static_cast<UINT>(exitCode));
}
