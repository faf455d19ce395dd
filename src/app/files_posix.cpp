// Files and process on POSIX: error numbers are errno values.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/files.h"

namespace {

// The shipped systems' read-only attribute: no write permission bit at
// all, which stops even root here.
bool IsReadOnly(const struct stat& info) {
  return S_ISREG(info.st_mode) && (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

int Fail(int fd) {
  int error = errno;
  close(fd);
  return error;
}

// Owner and group where the process may set them; group bits that would
// reach another group than the model's are dropped.
int TakeModelsAccess(int fd, int model) {
  struct stat info;
  if (fstat(model, &info) != 0) return errno;
  mode_t mode = (info.st_mode & 0777) | S_IWUSR;
  // Owner first: a change of owner may clear mode bits set before it.
  if (fchown(fd, info.st_uid, info.st_gid) != 0) {
    if (errno != EPERM) return errno;
    if (fchown(fd, static_cast<uid_t>(-1), info.st_gid) != 0) {
      if (errno != EPERM) return errno;
      mode &= ~static_cast<mode_t>(S_IRWXG);
    }
  }
  return fchmod(fd, mode) == 0 ? 0 : errno;
}

}  // namespace

int OpenForReading(const char* name, FileHandle* file) {
  int fd = open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat info;
  if (fstat(fd, &info) != 0) return Fail(fd);
  if (S_ISDIR(info.st_mode)) {
    close(fd);
    return EISDIR;
  }
  file->value = fd;
  return 0;
}

int CreateForWriting(const char* name, FileHandle model, FileHandle* file) {
  // Not O_TRUNC: a read-only file must be seen before it is emptied.
  int fd = open(name, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  struct stat info;
  if (fstat(fd, &info) != 0) return Fail(fd);
  if (IsReadOnly(info)) {
    close(fd);
    return EACCES;
  }
  if (ftruncate(fd, 0) != 0) return Fail(fd);
  int error = TakeModelsAccess(fd, model.value);
  if (error != 0) {
    close(fd);
    return error;
  }
  file->value = fd;
  return 0;
}

int ReadBlock(FileHandle file, unsigned char* buffer, std::size_t size, std::size_t* got) {
  ssize_t n;
  do n = read(file.value, buffer, size);
  while (n < 0 && errno == EINTR);
  if (n < 0) return errno;
  *got = static_cast<std::size_t>(n);
  return 0;
}

int ReadBlockAt(FileHandle file, std::uint64_t offset, unsigned char* buffer, std::size_t size) {
  while (size > 0) {
    ssize_t n = pread(file.value, buffer, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;  // the file shrank since it was read
    buffer += n;
    offset += static_cast<std::uint64_t>(n);
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

int WriteBlock(FileHandle file, const unsigned char* buffer, std::size_t size) {
  while (size > 0) {
    ssize_t n = write(file.value, buffer, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    buffer += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

int SyncFile(FileHandle file) { return fsync(file.value) == 0 ? 0 : errno; }

int CloseFile(FileHandle file) {
  // After EINTR the descriptor is gone on Linux; retrying could close another.
  if (close(file.value) != 0 && errno != EINTR) return errno;
  return 0;
}

int DeleteFileNamed(const unsigned char* name, std::size_t length) {
  const char* path = reinterpret_cast<const char*>(name);
  if (length > LongestFileName()) return ENAMETOOLONG;
  if (memchr(path, 0, length) != nullptr) return ENOENT;
  char terminated[PATH_MAX];
  memcpy(terminated, path, length);
  terminated[length] = 0;
  struct stat info;
  if (lstat(terminated, &info) != 0) return errno;
  if (IsReadOnly(info)) return EACCES;
  return unlink(terminated) == 0 ? 0 : errno;
}

namespace {

int LinkThenUnlink(const char* from, const char* to) {
  if (link(from, to) != 0) return errno;
  unlink(from);
  return 0;
}

int SyncDirectory() {
  int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int error = fsync(fd) == 0 ? 0 : errno;
  close(fd);
  return error == EINVAL ? 0 : error;  // a file system that cannot sync a directory
}

}  // namespace

int RenameNoReplace(const char* from, const char* to) {
  int error = 0;
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) != 0) {
    error = errno;
    // Some file systems refuse the flag; a hard link never replaces either.
    if (error == EINVAL || error == ENOSYS) error = LinkThenUnlink(from, to);
  }
  return error != 0 ? error : SyncDirectory();
}

std::size_t LongestFileName() { return PATH_MAX - 1; }

void WriteStandardError(const char* bytes, std::size_t length) {
  ssize_t n;
  do n = write(2, bytes, length);
  while (n < 0 && errno == EINTR);
}

void EndProcess(int exitCode) { _exit(exitCode); }
