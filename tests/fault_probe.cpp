// Makes each file call of the fault library once on the file named by its
// first argument, and writes "call error" for each (0 when it succeeded).
// Built twice: as the C library's plain calls, and with _FORTIFY_SOURCE
// and 64-bit offsets, where the same source calls open64, __open64_2,
// __read_chk, pread64 and __pread64_chk, stat64, lstat64, fstat64 and
// fcntl64.
#undef _FORTIFY_SOURCE
#undef _FILE_OFFSET_BITS
#ifndef FAULT_PROBE_PLAIN
#define _FORTIFY_SOURCE 2
#define _FILE_OFFSET_BITS 64
#endif
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void Tell(const char* call, bool failed) {
  printf("%s %d\n", call, failed ? errno : 0);
}

}  // namespace

int main(int count, char** values) {
  if (count != 3) return 2;
  const char* path = values[1];
  // Flags the compiler cannot see, as a fortified open then checks them itself.
  int unseenFlags = atoi(values[2]);
  // The descriptor the later calls use: the first open, never failed.
  int fd = open(path, O_RDONLY);
  if (fd < 0) return 3;
  int again = open(path, O_RDONLY);
  Tell("open", again < 0);
  again = open(path, unseenFlags);
  Tell("open(unseen flags)", again < 0);
  char buffer[16];
  size_t size = static_cast<size_t>(atoi(values[2])) + 4;  // unknown when compiled
  Tell("read", read(fd, buffer, size) < 0);
  Tell("pread", pread(fd, buffer, size, 1) < 0);
  struct stat info;
  Tell("stat", stat(path, &info) != 0);
  Tell("lstat", lstat(path, &info) != 0);
  Tell("fstat", fstat(fd, &info) != 0);
  Tell("fcntl", fcntl(fd, F_SETLEASE, F_RDLCK) != 0);
  return 0;
}
