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

// Names looked up from the current directory, as given.
extern const FileHandle kCurrentDirectory;

// Before any file is opened: a standard descriptor that is not open is
// opened on the null device, so no file of ours takes its number, and a
// write to a reader that went away or past a file-size limit fails with
// an error number instead of ending the process.
int PrepareProcess();

// The longest path a name below may hold, its end byte included.
constexpr std::size_t kLongestPath = 4096;

// Where the configuration really is. On POSIX the directory that holds it,
// opened once, and Config and Temp are names in it: when SQUISH.CFG is a
// symbolic link, the directory and name of the file it leads to, and
// SQUISH.TMP beside that file. Where no name is Config as written,
// the one name equal to it in any case is taken (squish.cfg), none
// where two or more are. A link is followed only where it belongs
// to the user running the program or to the owner of the directory that
// holds it (the kernel's rule for shared directories, everywhere), and so
// is each link on the way; any other is refused with EACCES. On Windows
// the directory is none and the names are paths, as given. Indirect:
// found through a link or in another case, so the name given, looked up
// again, may lead to another file than Config.
struct ConfigurationNames {
  FileHandle directory;
  char config[kLongestPath];
  char temp[kLongestPath];
  bool indirect = false;
};
int FindConfiguration(const char* config, const char* temp, ConfigurationNames* names);
// Closes what FindConfiguration opened for Names and no other names hold.
void ReleaseConfiguration(ConfigurationNames* names);

// One run per directory: an exclusive lock that the process holds to its
// end. Locking the directory already held does nothing; a file system that
// cannot lock at all is no error.
int LockDirectory(const ConfigurationNames& names);

// An existing regular file in Directory, for reading; its type is known
// before it is opened, so no device or FIFO is ever opened, and a link in
// its place is not followed.
int OpenForReading(FileHandle directory, const char* name, FileHandle* file);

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
// The file a name in Directory leads to now: on POSIX the name's own entry
// (a link is not followed), on Windows what opening the name reaches. A
// name that leads to no file is no error: its identity is that of no file.
int IdentifyName(FileHandle directory, const char* name, FileIdentity* identity);
// Holds the file Name in Directory against writers until LetWritersIn:
// *Writing is set when another program has it open for writing now (a
// save in place under way, which may write after any look at the file),
// and a program that opens it for writing meanwhile waits, and is seen by
// WriterWaiting from the moment its open takes the file for writing. An
// open that has looked the name up but not yet taken the file is seen by
// nothing the system offers. Where the system cannot tell (a file system
// without leases, another user's file without the right to ask), nothing
// is held and no writer is seen.
struct WriterHold {
  FileHandle file;
};
int HoldAgainstWriters(FileHandle directory, const char* name, WriterHold* hold, bool* writing);
// *Waiting tells; a look the system refuses for another reason is an error.
int WriterWaiting(const WriterHold& hold, bool* waiting);
void LetWritersIn(WriterHold* hold);
// The error number a file that was replaced or changed under the program
// is reported with.
extern const int kErrorFileReplaced;
// The error number of a name that leads to no file.
extern const int kErrorNoSuchFile;

// Creates the file in Directory or empties it; a read-only file is neither
// emptied nor opened. On POSIX it takes the permission bits of Model plus
// owner write, its ACL and user attributes, and its owner and group where
// the process may set them, so it is never more open than Model, not even
// for a moment; a file with no write permission at all is read-only, and
// any other file or link in its place is removed, never written through.
// On Windows read-only is the attribute, and a directory or a name that
// leads to a file under another name is refused; any other file of that
// name (a link the system shows as one too, never what it names) is
// deleted and the file created anew; it has ordinary attributes.
int CreateForWriting(FileHandle directory, const char* name, FileHandle model, FileHandle* file);

// Up to Size bytes; *got is 0 at the end of the file.
int ReadBlock(FileHandle file, unsigned char* buffer, std::size_t size, std::size_t* got);
// Exactly Size bytes from Offset on; a file that ends before is an error.
int ReadBlockAt(FileHandle file, std::uint64_t offset, unsigned char* buffer, std::size_t size);

// All Size bytes, or the error that stopped them.
int WriteBlock(FileHandle file, const unsigned char* buffer, std::size_t size);

// Makes what was written durable before the file is closed.
int SyncFile(FileHandle file);

int CloseFile(FileHandle file);

// The file a name, Length bytes long, leads to from the current
// directory: 0 with its name as it is in Found (Capacity bytes, the end
// byte included), and whether it is read-only. On POSIX each name on the
// way, the last one included, that does not exist as written is taken in
// any case when exactly one name of its directory equals it so; none is
// when two or more do. A directory is no such file, and a name that holds
// byte 0 names none.
int FindFileNamed(const unsigned char* name, std::size_t length, char* found, std::size_t capacity,
                  bool* readOnly);

// While base files are looked up and deleted, a run by root on a
// configuration (Name in Directory) that another user owns takes that
// user's rights on files, with that user's group alone: a line that user
// could write makes root delete nothing the user could not. Elsewhere, and
// on Windows, nothing changes. Until TakeOwnRightsBack.
int TakeRightsOfOwner(FileHandle directory, const char* name);
void TakeOwnRightsBack();

// Deletes a file by name, Length bytes long, from the current directory. A
// read-only file is not deleted, and a name that holds byte 0 names no
// file.
int DeleteFileNamed(const unsigned char* name, std::size_t length);
// The same for a name in Directory.
int DeleteFileIn(FileHandle directory, const char* name);

// 0 when the open file Config, named Name in Directory, may be replaced,
// else the error its replacement would meet: a read-only file (EEXIST; the
// attribute, ERROR_ALREADY_EXISTS, on Windows), an immutable or
// append-only one (EPERM), on Windows one that another program holds
// without letting it be deleted (ERROR_SHARING_VIOLATION). Asked before
// anything is read or deleted: on Windows Config is let go for the look
// and opened again, and must then be the same file, unchanged.
int CheckReplaceable(FileHandle directory, const char* name, FileHandle* config);

// Puts Temp in the place of Config in one step: there is a file named
// Config at every moment. Where the file system exchanges two names,
// *Exchanged is set and Temp then names the old file, to be looked at
// before it is deleted, or exchanged back with ExchangeNames. Elsewhere
// Temp replaces Config; only where a file system can replace a name in no
// way (found by trying) is Config deleted first, and a crash in that
// moment leaves no Config and the whole new file as Temp. On Windows the
// move is written through, and a scanner's or indexer's hold is waited out.
int ReplaceConfiguration(FileHandle directory, const char* temp, const char* config,
                         bool* exchanged);
int ExchangeNames(FileHandle directory, const char* a, const char* b);

// Makes the names in Directory durable: a new file's before it takes the
// old one's place, and the new name after.
int SyncDirectory(FileHandle directory);

// Lets Milliseconds pass: another program a moment to finish its save.
void WaitMilliseconds(unsigned milliseconds);

// Standard error, bypassing the console, in one write.
void WriteStandardError(const char* bytes, std::size_t length);

[[noreturn]] void EndProcess(int exitCode);
