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

}  // namespace

// The entries are read a block at a time into a buffer of fixed size.
int NamesInAnyCase(int directory, const char* name, char* found, int* matches) {
  *matches = 0;
  int fd = Retried([&] { return openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) return errno;
  alignas(struct dirent64) char block[8192];
  ssize_t got;
  while ((got = Retried([&] { return getdents64(fd, block, sizeof block); })) > 0) {
    for (ssize_t at = 0; at < got;) {
      const struct dirent64* entry = reinterpret_cast<const struct dirent64*>(block + at);
      if (SameInAnyCase(entry->d_name, name) && ++*matches == 1) strcpy(found, entry->d_name);
      at += entry->d_reclen;
    }
  }
  int error = got < 0 ? errno : 0;
  close(fd);
  return error;
}

int FindNameInAnyCase(int directory, const char* name, char* found) {
  char taken[NAME_MAX + 1];
  int matches = 0;
  if (int error = NamesInAnyCase(directory, name, taken, &matches)) return error;
  if (matches != 1) return ENOENT;
  strcpy(found, taken);
  return 0;
}
