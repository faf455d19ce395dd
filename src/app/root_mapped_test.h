// For the file layer's tests: qemu-user's -L maps "/" to the cross C
// library's tree, and a path looked up name by name from the root then
// misses the test's directory.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

inline bool RootIsMapped() {
  struct stat root {
  }, throughTmp{};
  int a = open("/", O_PATH | O_DIRECTORY), b = open("/tmp/..", O_PATH | O_DIRECTORY);
  bool mapped = a < 0 || b < 0 || fstat(a, &root) != 0 || fstat(b, &throughTmp) != 0 ||
                root.st_ino != throughTmp.st_ino || root.st_dev != throughTmp.st_dev;
  close(a);
  close(b);
  return mapped;
}

#define SKIP_WHERE_ROOT_IS_MAPPED() \
  if (RootIsMapped()) GTEST_SKIP() << "\"/\" is another directory here (qemu-user's -L)"
