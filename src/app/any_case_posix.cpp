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
  for (; *a != 0 && *b != 0; ++a, ++b) {
    if (Folded(static_cast<unsigned char>(*a)) != Folded(static_cast<unsigned char>(*b)))
      return false;
  }
  return *a == *b;
}

bool IsReadOnly(const struct stat& info) {
  return S_ISREG(info.st_mode) && (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

bool IsDotOrDotDot(const char* name, std::size_t length) {
  return (length == 1 && name[0] == '.') || (length == 2 && name[0] == '.' && name[1] == '.');
}

// The name that ends at Path[End], in the directory Path[0, Start) names,
// made the one it has there in any case where it does not exist as written.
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
    if (directory < 0) {
      error = errno;
    } else {
      char found[NAME_MAX + 1];
      error = FindNameInAnyCase(directory, path + start, found);
      if (error == 0) memcpy(path + start, found, end - start);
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
    if (end - at > NAME_MAX) return ENAMETOOLONG;
    if (!IsDotOrDotDot(path + at, end - at)) {
      if (int error = TakeInAnyCase(path, at, end)) return error;
    }
    at = end;
  }
}

}  // namespace

int FindNameInAnyCase(int directory, const char* name, char* found) {
  int fd = Retried([&] { return openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) return errno;
  DIR* entries = fdopendir(fd);
  if (entries == nullptr) {
    int error = errno;
    close(fd);
    return error;
  }
  int matches = 0;
  while (const struct dirent* entry = readdir(entries)) {
    if (!SameInAnyCase(entry->d_name, name)) continue;
    if (++matches == 1) strcpy(found, entry->d_name);
  }
  closedir(entries);
  return matches == 1 ? 0 : ENOENT;
}

// The exact name is looked at first, and is the only look when it exists.
int FindFileNamed(const unsigned char* name, std::size_t length, char* found, std::size_t capacity,
                  bool* readOnly) {
  if (length >= capacity || length >= PATH_MAX) return ENAMETOOLONG;
  if (memchr(name, 0, length) != nullptr) return ENOENT;
  memcpy(found, name, length);
  found[length] = 0;
  struct stat info;
  auto look = [&] { return fstatat(AT_FDCWD, found, &info, AT_SYMLINK_NOFOLLOW); };
  if (Retried(look) != 0) {
    if (errno != ENOENT) return errno;
    if (int error = TakeEachInAnyCase(found)) return error;
    if (Retried(look) != 0) return errno;
  }
  if (S_ISDIR(info.st_mode)) return EISDIR;
  *readOnly = IsReadOnly(info);
  return 0;
}
