// The C library's renameat2 (glibc 2.28 and later, musl 1.2.5 and later).
#include <fcntl.h>
#include <stdio.h>

#include "app/rename_posix.h"

int RenameNoReplaceCall(const char* from, const char* to) {
  return renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}
