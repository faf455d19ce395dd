// A call that a signal cut short is made again. A file system mounted to
// let signals through (FUSE with -o intr, NFS with intr) answers EINTR from
// any file or directory call, where a local one never does.
#pragma once

#include <errno.h>

template <typename Call>
[[gnu::always_inline]] inline auto Retried(Call call) {
  decltype(call()) result;
  do result = call();
  while (result == -1 && errno == EINTR);
  return result;
}
