/* Runs one program once and prints what it cost:
     wall-us  peak-resident-KiB  exit-status  user-cpu-us  system-cpu-us
   The program runs in DIR with standard output on /dev/null. With -a, its
   standard input is a pipe that holds ANSWERS (written in full and closed
   before it is waited for, like printf ANSWERS | program); otherwise
   /dev/null. The peak resident memory is the kernel's own accounting of the
   finished process (wait4, ru_maxrss). Before the clock starts, every
   dirty page of the system is written out (sync), so the program's own
   fsync calls pay only for its own writes.

   usage: measure [-a ANSWERS] DIR PROGRAM [ARGUMENT...] */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_us(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

int main(int argc, char **argv) {
  const char *answers = NULL;
  int first = 1;
  if (argc > 2 && strcmp(argv[1], "-a") == 0) {
    answers = argv[2];
    first = 3;
  }
  if (argc - first < 2) {
    fputs("usage: measure [-a ANSWERS] DIR PROGRAM [ARGUMENT...]\n", stderr);
    return 2;
  }
  const char *dir = argv[first];
  char **command = argv + first + 1;
  int null = open("/dev/null", O_RDWR);
  int pipefd[2] = {-1, -1};
  if (answers && pipe(pipefd) != 0) return perror("pipe"), 1;
  sync();

  double start = now_us();
  pid_t pid = fork();
  if (pid < 0) return perror("fork"), 1;
  if (pid == 0) {
    if (chdir(dir) != 0) _exit(126);
    dup2(answers ? pipefd[0] : null, 0);
    dup2(null, 1);
    if (answers) {
      close(pipefd[0]);
      close(pipefd[1]);
    }
    execvp(command[0], command);
    _exit(127);
  }
  if (answers) {
    close(pipefd[0]);
    size_t length = strlen(answers);
    if (write(pipefd[1], answers, length) != (ssize_t)length) perror("answers");
    close(pipefd[1]);
  }
  int status;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) != pid) return perror("wait4"), 1;
  double wall = now_us() - start;
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  printf("%.0f %ld %d %ld %ld\n", wall, usage.ru_maxrss, code,
         usage.ru_utime.tv_sec * 1000000L + usage.ru_utime.tv_usec,
         usage.ru_stime.tv_sec * 1000000L + usage.ru_stime.tv_usec);
  return 0;
}
