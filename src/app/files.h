// The file and process operations the driver needs of the platform. Every
// operation answers an error number: 0 for success, otherwise the
// system's own code of the failed call, passed on unchanged.
#pragma once

#include <cstddef>
#include <cstdint>

// A file descriptor, or a Windows HANDLE: wide enough for either.
struct FileHandle {
  std::intptr_t value = -1;
};

// An existing file, for reading; a directory is refused.
int OpenForReading(const char* name, FileHandle* file);

// Creates the file or empties it; a read-only file is neither emptied nor
// opened. On POSIX it takes the permission bits of Model plus owner
// write, and its owner and group where the process may set them, so it is
// never more open than Model; a file with no write permission at all is
// read-only, and a symbolic link in its place is never followed. On
// Windows read-only is the attribute, and the file has ordinary ones.
int CreateForWriting(const char* name, FileHandle model, FileHandle* file);

// Up to Size bytes; *got is 0 at the end of the file.
int ReadBlock(FileHandle file, unsigned char* buffer, std::size_t size, std::size_t* got);
// Exactly Size bytes from Offset on; a file that ends before is an error.
int ReadBlockAt(FileHandle file, std::uint64_t offset, unsigned char* buffer, std::size_t size);

// All Size bytes, or the error that stopped them.
int WriteBlock(FileHandle file, const unsigned char* buffer, std::size_t size);

// Makes what was written durable before the file is closed.
int SyncFile(FileHandle file);

int CloseFile(FileHandle file);

// Deletes a file by name, Length bytes long. A read-only file is not
// deleted, and a name that holds byte 0 names no file.
int DeleteFileNamed(const unsigned char* name, std::size_t length);

// Gives From the name To; fails when To exists, and never replaces it.
// Once it has succeeded the new name is made durable.
int RenameNoReplace(const char* from, const char* to);

// The longest file name the system takes, the end byte excluded.
std::size_t LongestFileName();

// Standard error, bypassing the console, in one write.
void WriteStandardError(const char* bytes, std::size_t length);

[[noreturn]] void EndProcess(int exitCode);
