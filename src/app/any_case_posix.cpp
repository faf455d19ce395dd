#include "app/any_case_posix.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>

#include "app/files.h"
#include "app/retried_posix.h"

namespace {

unsigned char Folded(unsigned char c) {
  return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

// Letters a-z and A-Z alike; every other byte only itself, whatever the
// locale says of it.
bool SameInAnyCase(const char* a, const char* b) {
  for (; Folded(static_cast<unsigned char>(*a)) == Folded(static_cast<unsigned char>(*b));
       ++a, ++b) {
    if (*a == 0) return true;
  }
  return false;
}

bool IsReadOnly(const struct stat& info) {
  return S_ISREG(info.st_mode) && (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

// The name that ends at Path[End], in the directory Path[0, Start) names,
// made the one it has there in any case where it does not exist as written
// ("." and ".." always do). A directory that cannot be opened holds no
// name: the name stays missing.
int TakeInAnyCase(char* path, std::size_t start, std::size_t end) {
  char ending = path[end];
  path[end] = 0;
  struct stat info;
  int error =
      Retried([&] { return fstatat(AT_FDCWD, path, &info, AT_SYMLINK_NOFOLLOW); }) == 0 ? 0 : errno;
  if (error == ENOENT) {
    char first = path[start];
    path[start] = 0;
    const char* holder = start == 0 ? "." : path;
    int directory = Retried([&] { return open(holder, O_PATH | O_DIRECTORY | O_CLOEXEC); });
    path[start] = first;
    if (directory >= 0) {
      // A name found is as long as the one it replaces, end byte and all.
      error = FindNameInAnyCase(directory, path + start, path + start);
      close(directory);
    }
  }
  path[end] = ending;
  return error;
}

// Each name of Path, in turn, as TakeInAnyCase finds it.
int TakeEachInAnyCase(char* path) {
  std::size_t at = 0;
  for (;;) {
    while (path[at] == '/') ++at;
    if (path[at] == 0) return 0;
    std::size_t end = at;
    while (path[end] != 0 && path[end] != '/') ++end;
    if (int error = TakeInAnyCase(path, at, end)) return error;
    at = end;
  }
}

}  // namespace

// The entries are read a block at a time into a buffer of fixed size.
int FindNameInAnyCase(int directory, const char* name, char* found) {
  int fd = Retried([&] { return openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) return errno;
  alignas(struct dirent64) char block[8192];
  int matches = 0;
  ssize_t got;
  while ((got = Retried([&] { return getdents64(fd, block, sizeof block); })) > 0) {
    for (ssize_t at = 0; at < got;) {
      const struct dirent64* entry = reinterpret_cast<const struct dirent64*>(block + at);
      if (SameInAnyCase(entry->d_name, name) && ++matches == 1) strcpy(found, entry->d_name);
      at += entry->d_reclen;
    }
  }
  int error = got < 0 ? errno : 0;
  close(fd);
  if (error != 0) return error;
  return matches == 1 ? 0 : ENOENT;
}

// The exact name is looked at first, and is the only look when it exists.
int FindFileNamed(const unsigned char* name, std::size_t length, char* found, std::size_t capacity,
                  bool* readOnly) {
  if (length >= capacity) return ENAMETOOLONG;
  if (memchr(name, 0, length) != nullptr) return ENOENT;
  memcpy(found, name, length);
  found[length] = 0;
  struct stat info;
  auto look = [&] { return fstatat(AT_FDCWD, found, &info, AT_SYMLINK_NOFOLLOW); };
  // Missing or not, the names are walked: the walk meets any other error
  // at the name that gives it.
  if (Retried(look) != 0) {
    if (int error = TakeEachInAnyCase(found)) return error;
    if (Retried(look) != 0) return errno;
  }
  if (S_ISDIR(info.st_mode)) return EISDIR;
  *readOnly = IsReadOnly(info);
  return 0;
}
