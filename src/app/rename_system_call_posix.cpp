// renameat2 made as the system call, for a C library without the function
// (the kernel has had it since Linux 3.15).
#include <sys/syscall.h>
#include <unistd.h>

#include "app/rename_posix.h"

int RenameAtCall(int fromDirectory, const char* from, int toDirectory, const char* to,
                 unsigned flags) {
  return static_cast<int>(syscall(SYS_renameat2, fromDirectory, from, toDirectory, to, flags));
}
