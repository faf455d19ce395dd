/* The floor for tagdrop's design: what a pass costs with no line handling
   at all. In the current directory it copies SQUISH.CFG to SQUISH.TMP
   through 128-byte reads and writes, syncs SQUISH.TMP before closing it,
   deletes SQUISH.CFG, renames SQUISH.TMP to SQUISH.CFG without replacing
   and syncs the directory: the system calls a pass makes for the file.

   With an argument, it first deletes each file named in that list (one
   name a line) as tagdrop deletes a message-base file, lstat then unlink:
   the floor of a pass that also removes areas. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int fail(const char *what) {
  perror(what);
  return 1;
}

static void delete_listed(const char *list) {
  FILE *f = fopen(list, "r");
  if (!f) return;
  char name[4096];
  while (fgets(name, sizeof name, f)) {
    name[strcspn(name, "\n")] = 0;
    struct stat info;
    if (lstat(name, &info) == 0) unlink(name);
  }
  fclose(f);
}

int main(int argc, char **argv) {
  if (argc > 1) delete_listed(argv[1]);
  int in = open("SQUISH.CFG", O_RDONLY | O_CLOEXEC);
  if (in < 0) return fail("SQUISH.CFG");
  int out = open("SQUISH.TMP", O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) return fail("SQUISH.TMP");
  unsigned char buffer[128];
  ssize_t n;
  while ((n = read(in, buffer, sizeof buffer)) > 0)
    if (write(out, buffer, (size_t)n) != n) return fail("write");
  if (n < 0) return fail("read");
  if (fsync(out) != 0) return fail("fsync");
  if (close(out) != 0 || close(in) != 0) return fail("close");
  unlink("SQUISH.CFG");
  if (renameat2(AT_FDCWD, "SQUISH.TMP", AT_FDCWD, "SQUISH.CFG", RENAME_NOREPLACE) != 0)
    return fail("rename");
  int dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0 || fsync(dir) != 0) return fail("directory");
  close(dir);
  return 0;
}
