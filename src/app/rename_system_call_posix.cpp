// renameat2 made as the system call, for a C library without the function
// (the kernel has had it since Linux 3.15).
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "app/rename_posix.h"

namespace {

// The kernel's RENAME_NOREPLACE, which such a C library's headers lack too.
constexpr unsigned kNoReplace = 1;

}  // namespace

int RenameNoReplaceCall(const char* from, const char* to) {
  return static_cast<int>(syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, kNoReplace));
}
