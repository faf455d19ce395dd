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

// Before any file is opened: a standard descriptor that is not open is
// opened on the null device, so no file of ours takes its number, and a
// write to a reader that went away or past a file-size limit fails with
// an error number instead of ending the process.
int PrepareProcess();

// The longest path a name below may hold, its end byte included.
constexpr std::size_t kLongestPath = 4096;

// Where the configuration really is. When SQUISH.CFG is a symbolic link,
// Config is the file it names, Temp the temporary name beside that file
// and Directory their directory; otherwise the names as given and ".".
struct ConfigurationNames {
  char config[kLongestPath];
  char temp[kLongestPath];
  char directory[kLongestPath];
};
int FindConfiguration(const char* config, const char* temp, ConfigurationNames* names);

// One run per directory: an exclusive lock that the process holds to its
// end. Locking the directory already held does nothing; a file system that
// cannot lock at all is no error.
int LockDirectory(const char* directory);

// An existing file, for reading; a directory is refused.
int OpenForReading(const char* name, FileHandle* file);

// What tells a file from another one put in its place, and from itself
// changed since: the device and the file's number on it, its size, and
// the times of its last change of contents and of any change.
struct FileIdentity {
  bool exists = false;
  std::uint64_t device = 0;
  std::uint64_t number = 0;
  std::uint64_t size = 0;
  std::int64_t modified = 0;
  std::int64_t changed = 0;
};
int IdentifyFile(FileHandle file, FileIdentity* identity);
// The file a name leads to now: through links when FollowLinks, else the
// name's own entry. A name that leads to no file is no error: its
// identity is that of no file.
int IdentifyName(const char* name, bool followLinks, FileIdentity* identity);
// The error number a file that was replaced or changed under the program
// is reported with.
extern const int kErrorFileReplaced;

// Creates the file or empties it; a read-only file is neither emptied nor
// opened. On POSIX it takes the permission bits of Model plus owner
// write, its ACL and user attributes, and its owner and group where the
// process may set them, so it is never more open than Model; a file with
// no write permission at all is read-only, and any other file or link in
// its place is removed, never written through. On Windows read-only is
// the attribute, and a directory or a name that leads to a file under
// another name is refused; any other file of that name (a link the system
// shows as one too, never what it names) is deleted and the file created
// anew; it has ordinary attributes.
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
// Where the file system can neither rename without replacing nor link
// (FAT, exFAT), a plain rename follows a check that To is free: the
// directory lock keeps other runs out of that moment.
// On Windows the move is written through; elsewhere SyncDirectoryOf makes
// the new name durable.
int RenameNoReplace(const char* from, const char* to);

// Makes the names in the directory of Name durable: a new file's before
// the old one is deleted, and the new name after a rename.
int SyncDirectoryOf(const char* name);

// Standard error, bypassing the console, in one write.
void WriteStandardError(const char* bytes, std::size_t length);

[[noreturn]] void EndProcess(int exitCode);
