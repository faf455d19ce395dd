// The C library's renameat2 (glibc 2.28 and later, musl 1.2.5 and later).
#include <fcntl.h>
#include <stdio.h>

#include "app/rename_posix.h"

static_assert(kRenameNoReplace == RENAME_NOREPLACE && kRenameExchange == RENAME_EXCHANGE);

int RenameAtCall(int fromDirectory, const char* from, int toDirectory, const char* to,
                 unsigned flags) {
  return renameat2(fromDirectory, from, toDirectory, to, flags);
}
