// Preloaded into tagdrop by the fault tests: makes the Nth call of one file
// operation fail with a chosen error, as a full disk or a failing device
// would. TAGDROP_FAULT=call:n:errno, where call is open, read, pread,
// write, fsync, close, renameat2 or flock. read, write and close count only calls
// on regular files, so the keyboard, the screen and pipes pass untouched.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Fault {
  char call[16] = "";
  long when = 0;  // the call that fails, counted from 1
  int error = 0;
  long seen = 0;
};

Fault& TheFault() {
  static Fault fault = [] {
    Fault f;
    const char* setting = getenv("TAGDROP_FAULT");
    if (setting != nullptr) sscanf(setting, "%15[^:]:%ld:%d", f.call, &f.when, &f.error);
    return f;
  }();
  return fault;
}

bool RegularFile(int fd) {
  struct stat info;
  return fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

// True when this call is the one to fail; errno is then set.
bool FailsNow(const char* call) {
  Fault& fault = TheFault();
  if (strcmp(fault.call, call) != 0 || ++fault.seen != fault.when) return false;
  errno = fault.error;
  return true;
}

template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  mode_t mode = (flags & O_CREAT) ? va_arg(rest, mode_t) : 0;
  va_end(rest);
  if (FailsNow("open")) return -1;
  static auto next = Next<int (*)(const char*, int, ...)>("open");
  return next(path, flags, mode);
}

ssize_t read(int fd, void* buffer, size_t size) {
  if (RegularFile(fd) && FailsNow("read")) return -1;
  static auto next = Next<ssize_t (*)(int, void*, size_t)>("read");
  return next(fd, buffer, size);
}

ssize_t pread(int fd, void* buffer, size_t size, off_t offset) {
  if (FailsNow("pread")) return -1;
  static auto next = Next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
  return next(fd, buffer, size, offset);
}

ssize_t write(int fd, const void* buffer, size_t size) {
  if (RegularFile(fd) && FailsNow("write")) return -1;
  static auto next = Next<ssize_t (*)(int, const void*, size_t)>("write");
  return next(fd, buffer, size);
}

int fsync(int fd) {
  if (FailsNow("fsync")) return -1;
  static auto next = Next<int (*)(int)>("fsync");
  return next(fd);
}

int close(int fd) {
  static auto next = Next<int (*)(int)>("close");
  if (RegularFile(fd) && FailsNow("close")) {
    next(fd);  // as after a real failure, the descriptor is gone
    return -1;
  }
  return next(fd);
}

int renameat2(int fromDirectory, const char* from, int toDirectory, const char* to,
              unsigned flags) {
  if (FailsNow("renameat2")) return -1;
  static auto next = Next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
  return next(fromDirectory, from, toDirectory, to, flags);
}

int flock(int fd, int operation) {
  if (FailsNow("flock")) return -1;
  static auto next = Next<int (*)(int, int)>("flock");
  return next(fd, operation);
}

}  // extern "C"
