// Preloaded into tagdrop by the fault tests: makes the Nth call of a file
// operation fail, end the process or wait, as a full disk, a failing
// device, a power cut or a slow disk would. TAGDROP_FAULT=call:n:what,
// several separated by commas, where what is
// - an error number: the call fails with it (4, EINTR, tests a retry);
// - kill: the process is killed by SIGKILL just before the call;
// - hold: just before the call the file named by TAGDROP_HOLD with ".held"
//   appended is made, and the call waits until one with ".go" appears.
// call is open, read, pread, write, fsync, close, renameat2, rename, link,
// unlink, stat, lstat, statx, fstat, readlink, fchown, fchmod, fgetxattr,
// fsetxattr, flock, getdents64 or fcntl, or "changing", which counts every
// call that changes a file or a name: an open that may create or write, a
// write, fsync, close, unlink, link, rename, renameat2, fchown, fchmod and
// fsetxattr. read, write and close count only calls on regular files, so
// the keyboard, the screen and pipes pass untouched; fcntl counts only
// lease requests (F_SETLEASE), so the descriptor flags the program and this
// library set and read pass untouched. A call made relative to a directory counts under
// its plain name: openat as open, unlinkat as unlink, linkat as link,
// renameat as rename, readlinkat as readlink, and fstatat as lstat when it
// does not follow a link, else as stat.
//
// A program built with _FORTIFY_SOURCE or 64-bit file offsets calls other
// entry points for the same operations (__read_chk, __pread64_chk,
// __open_2, open64, stat64, fcntl64 ...): each is caught too and counted under the
// plain name. This file itself is built without either, so that each
// function below defines the symbol it is named by.
#undef _FILE_OFFSET_BITS
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

namespace {

enum class Action { kFail, kKill, kHold };

struct Fault {
  char call[16] = "";
  long when = 0;  // the call that fails, counted from 1
  Action action = Action::kFail;
  int error = 0;
  long seen = 0;
};

constexpr int kMostFaults = 6;
struct Faults {
  Fault fault[kMostFaults];
  int count = 0;
};

Faults& TheFaults() {
  static Faults faults = [] {
    Faults all;
    const char* setting = getenv("TAGDROP_FAULT");
    for (const char* at = setting; at != nullptr && all.count < kMostFaults; ++all.count) {
      Fault& f = all.fault[all.count];
      char what[16] = "";
      if (sscanf(at, "%15[^:]:%ld:%15[^,]", f.call, &f.when, what) != 3) break;
      if (strcmp(what, "kill") == 0)
        f.action = Action::kKill;
      else if (strcmp(what, "hold") == 0)
        f.action = Action::kHold;
      else
        f.error = atoi(what);
      at = strchr(at, ',');
      if (at != nullptr) ++at;
    }
    return all;
  }();
  return faults;
}

template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// A descriptor that only names a file (O_PATH) reads, writes and holds
// nothing: it is not counted.
bool RegularFile(int fd) {
  static auto realFstat = Next<int (*)(int, struct stat*)>("fstat");
  struct stat info;
  int flags = fcntl(fd, F_GETFL);
  return realFstat(fd, &info) == 0 && S_ISREG(info.st_mode) && flags != -1 && (flags & O_PATH) == 0;
}

bool Exists(const std::string& path) {
  static auto realStat = Next<int (*)(const char*, struct stat*)>("stat");
  struct stat info;
  return realStat(path.c_str(), &info) == 0;
}

// Tells the test the call is reached and waits for its word to go on.
void Hold() {
  const char* base = getenv("TAGDROP_HOLD");
  if (base == nullptr) return;
  static auto realOpen = Next<int (*)(const char*, int, ...)>("open");
  static auto realClose = Next<int (*)(int)>("close");
  int fd = realOpen((std::string(base) + ".held").c_str(), O_WRONLY | O_CREAT, 0644);
  if (fd >= 0) realClose(fd);
  timespec pause{0, 5000000};
  for (int waited = 0; waited < 6000 && !Exists(std::string(base) + ".go"); ++waited)
    nanosleep(&pause, nullptr);
}

// True when this call is one to fail; errno is then set. A call to kill
// or to hold is acted on here, and then made.
// Every fault of the call counts it, so two faults of one call (fsync:2
// and fsync:3) each meet the call they name.
bool Counted(const char* call) {
  Faults& faults = TheFaults();
  bool fails = false;
  for (int i = 0; i < faults.count; ++i) {
    Fault& fault = faults.fault[i];
    if (strcmp(fault.call, call) != 0 || ++fault.seen != fault.when) continue;
    if (fault.action == Action::kKill) raise(SIGKILL);
    if (fault.action == Action::kHold) {
      Hold();
      continue;
    }
    errno = fault.error;
    fails = true;
  }
  return fails;
}

bool FailsNow(const char* call, bool changes = false) {
  if (changes && Counted("changing")) return true;
  return Counted(call);
}

// An open that may create or write changes a file.
bool OpenChanges(int flags) {
  return (flags & (O_CREAT | O_WRONLY | O_RDWR | O_TRUNC)) != 0;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  mode_t mode = (flags & O_CREAT) ? va_arg(rest, mode_t) : 0;
  va_end(rest);
  if (FailsNow("open", OpenChanges(flags))) return -1;
  static auto next = Next<int (*)(const char*, int, ...)>("open");
  return next(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  mode_t mode = (flags & O_CREAT) ? va_arg(rest, mode_t) : 0;
  va_end(rest);
  if (FailsNow("open", OpenChanges(flags))) return -1;
  static auto next = Next<int (*)(const char*, int, ...)>("open64");
  return next(path, flags, mode);
}

// The fortified opens, for flags unknown when the program was compiled.
int __open_2(const char* path, int flags) {
  if (FailsNow("open", OpenChanges(flags))) return -1;
  static auto next = Next<int (*)(const char*, int)>("__open_2");
  return next(path, flags);
}

int __open64_2(const char* path, int flags) {
  if (FailsNow("open", OpenChanges(flags))) return -1;
  static auto next = Next<int (*)(const char*, int)>("__open64_2");
  return next(path, flags);
}

int openat(int directory, const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  mode_t mode = (flags & O_CREAT) ? va_arg(rest, mode_t) : 0;
  va_end(rest);
  if (FailsNow("open", OpenChanges(flags))) return -1;
  static auto next = Next<int (*)(int, const char*, int, ...)>("openat");
  return next(directory, path, flags, mode);
}

int openat64(int directory, const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  mode_t mode = (flags & O_CREAT) ? va_arg(rest, mode_t) : 0;
  va_end(rest);
  if (FailsNow("open", OpenChanges(flags))) return -1;
  static auto next = Next<int (*)(int, const char*, int, ...)>("openat64");
  return next(directory, path, flags, mode);
}

int __openat_2(int directory, const char* path, int flags) {
  if (FailsNow("open", OpenChanges(flags))) return -1;
  static auto next = Next<int (*)(int, const char*, int)>("__openat_2");
  return next(directory, path, flags);
}

int __openat64_2(int directory, const char* path, int flags) {
  if (FailsNow("open", OpenChanges(flags))) return -1;
  static auto next = Next<int (*)(int, const char*, int)>("__openat64_2");
  return next(directory, path, flags);
}

int renameat(int fromDirectory, const char* from, int toDirectory, const char* to) {
  if (FailsNow("rename", true)) return -1;
  static auto next = Next<int (*)(int, const char*, int, const char*)>("renameat");
  return next(fromDirectory, from, toDirectory, to);
}

int linkat(int fromDirectory, const char* from, int toDirectory, const char* to, int flags) {
  if (FailsNow("link", true)) return -1;
  static auto next = Next<int (*)(int, const char*, int, const char*, int)>("linkat");
  return next(fromDirectory, from, toDirectory, to, flags);
}

int unlinkat(int directory, const char* path, int flags) {
  if (FailsNow("unlink", true)) return -1;
  static auto next = Next<int (*)(int, const char*, int)>("unlinkat");
  return next(directory, path, flags);
}

ssize_t readlinkat(int directory, const char* path, char* buffer, size_t size) {
  if (FailsNow("readlink")) return -1;
  static auto next = Next<ssize_t (*)(int, const char*, char*, size_t)>("readlinkat");
  return next(directory, path, buffer, size);
}

int fstatat(int directory, const char* path, struct stat* info, int flags) {
  if (FailsNow((flags & AT_SYMLINK_NOFOLLOW) != 0 ? "lstat" : "stat")) return -1;
  static auto next = Next<int (*)(int, const char*, struct stat*, int)>("fstatat");
  return next(directory, path, info, flags);
}

int fstatat64(int directory, const char* path, struct stat64* info, int flags) {
  if (FailsNow((flags & AT_SYMLINK_NOFOLLOW) != 0 ? "lstat" : "stat")) return -1;
  static auto next = Next<int (*)(int, const char*, struct stat64*, int)>("fstatat64");
  return next(directory, path, info, flags);
}

ssize_t read(int fd, void* buffer, size_t size) {
  if (RegularFile(fd) && FailsNow("read")) return -1;
  static auto next = Next<ssize_t (*)(int, void*, size_t)>("read");
  return next(fd, buffer, size);
}

// The fortified read, where the buffer's size is known.
ssize_t __read_chk(int fd, void* buffer, size_t size, size_t bufferSize) {
  if (RegularFile(fd) && FailsNow("read")) return -1;
  static auto next = Next<ssize_t (*)(int, void*, size_t, size_t)>("__read_chk");
  return next(fd, buffer, size, bufferSize);
}

ssize_t pread(int fd, void* buffer, size_t size, off_t offset) {
  if (FailsNow("pread")) return -1;
  static auto next = Next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
  return next(fd, buffer, size, offset);
}

ssize_t pread64(int fd, void* buffer, size_t size, off64_t offset) {
  if (FailsNow("pread")) return -1;
  static auto next = Next<ssize_t (*)(int, void*, size_t, off64_t)>("pread64");
  return next(fd, buffer, size, offset);
}

ssize_t __pread_chk(int fd, void* buffer, size_t size, off_t offset, size_t bufferSize) {
  if (FailsNow("pread")) return -1;
  static auto next = Next<ssize_t (*)(int, void*, size_t, off_t, size_t)>("__pread_chk");
  return next(fd, buffer, size, offset, bufferSize);
}

ssize_t __pread64_chk(int fd, void* buffer, size_t size, off64_t offset, size_t bufferSize) {
  if (FailsNow("pread")) return -1;
  static auto next = Next<ssize_t (*)(int, void*, size_t, off64_t, size_t)>("__pread64_chk");
  return next(fd, buffer, size, offset, bufferSize);
}

ssize_t write(int fd, const void* buffer, size_t size) {
  if (RegularFile(fd) && FailsNow("write", true)) return -1;
  static auto next = Next<ssize_t (*)(int, const void*, size_t)>("write");
  return next(fd, buffer, size);
}

int fsync(int fd) {
  if (FailsNow("fsync", true)) return -1;
  static auto next = Next<int (*)(int)>("fsync");
  return next(fd);
}

int close(int fd) {
  static auto next = Next<int (*)(int)>("close");
  if (RegularFile(fd) && FailsNow("close", true)) {
    next(fd);  // as after a real failure, the descriptor is gone
    return -1;
  }
  return next(fd);
}

int renameat2(int fromDirectory, const char* from, int toDirectory, const char* to,
              unsigned flags) {
  if (FailsNow("renameat2", true)) return -1;
  static auto next = Next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
  return next(fromDirectory, from, toDirectory, to, flags);
}

int rename(const char* from, const char* to) {
  if (FailsNow("rename", true)) return -1;
  static auto next = Next<int (*)(const char*, const char*)>("rename");
  return next(from, to);
}

int link(const char* from, const char* to) {
  if (FailsNow("link", true)) return -1;
  static auto next = Next<int (*)(const char*, const char*)>("link");
  return next(from, to);
}

int unlink(const char* path) {
  if (FailsNow("unlink", true)) return -1;
  static auto next = Next<int (*)(const char*)>("unlink");
  return next(path);
}

int stat(const char* path, struct stat* info) {
  if (FailsNow("stat")) return -1;
  static auto next = Next<int (*)(const char*, struct stat*)>("stat");
  return next(path, info);
}

int lstat(const char* path, struct stat* info) {
  if (FailsNow("lstat")) return -1;
  static auto next = Next<int (*)(const char*, struct stat*)>("lstat");
  return next(path, info);
}

int statx(int directory, const char* path, int flags, unsigned mask, struct statx* info) {
  if (FailsNow("statx")) return -1;
  static auto next = Next<int (*)(int, const char*, int, unsigned, struct statx*)>("statx");
  return next(directory, path, flags, mask, info);
}

int fstat(int fd, struct stat* info) {
  if (FailsNow("fstat")) return -1;
  static auto next = Next<int (*)(int, struct stat*)>("fstat");
  return next(fd, info);
}

int stat64(const char* path, struct stat64* info) {
  if (FailsNow("stat")) return -1;
  static auto next = Next<int (*)(const char*, struct stat64*)>("stat64");
  return next(path, info);
}

int lstat64(const char* path, struct stat64* info) {
  if (FailsNow("lstat")) return -1;
  static auto next = Next<int (*)(const char*, struct stat64*)>("lstat64");
  return next(path, info);
}

int fstat64(int fd, struct stat64* info) {
  if (FailsNow("fstat")) return -1;
  static auto next = Next<int (*)(int, struct stat64*)>("fstat64");
  return next(fd, info);
}

int fchown(int fd, uid_t owner, gid_t group) {
  if (FailsNow("fchown", true)) return -1;
  static auto next = Next<int (*)(int, uid_t, gid_t)>("fchown");
  return next(fd, owner, group);
}

int fchmod(int fd, mode_t mode) {
  if (FailsNow("fchmod", true)) return -1;
  static auto next = Next<int (*)(int, mode_t)>("fchmod");
  return next(fd, mode);
}

ssize_t fgetxattr(int fd, const char* name, void* value, size_t size) {
  if (FailsNow("fgetxattr")) return -1;
  static auto next = Next<ssize_t (*)(int, const char*, void*, size_t)>("fgetxattr");
  return next(fd, name, value, size);
}

ssize_t getdents64(int fd, void* buffer, size_t size) {
  if (FailsNow("getdents64")) return -1;
  static auto next = Next<ssize_t (*)(int, void*, size_t)>("getdents64");
  return next(fd, buffer, size);
}

int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
  if (FailsNow("fsetxattr", true)) return -1;
  static auto next = Next<int (*)(int, const char*, const void*, size_t, int)>("fsetxattr");
  return next(fd, name, value, size, flags);
}

// The argument is passed on as the C library's own fcntl takes it: one
// word, whatever the command.
int fcntl(int fd, int command, ...) {
  va_list rest;
  va_start(rest, command);
  void* argument = va_arg(rest, void*);
  va_end(rest);
  if (command == F_SETLEASE && FailsNow("fcntl")) return -1;
  static auto next = Next<int (*)(int, int, ...)>("fcntl");
  return next(fd, command, argument);
}

int fcntl64(int fd, int command, ...) {
  va_list rest;
  va_start(rest, command);
  void* argument = va_arg(rest, void*);
  va_end(rest);
  if (command == F_SETLEASE && FailsNow("fcntl")) return -1;
  static auto next = Next<int (*)(int, int, ...)>("fcntl64");
  return next(fd, command, argument);
}

int flock(int fd, int operation) {
  if (FailsNow("flock")) return -1;
  static auto next = Next<int (*)(int, int)>("flock");
  return next(fd, operation);
}

}  // extern "C"
