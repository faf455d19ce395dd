/* What a person at a terminal waits for: starts tagdrop in DIR in a
   pseudo-terminal, types TAG and Enter at the first prompt, and Enter alone
   at the second, and prints in microseconds
     start-to-first-prompt  answer-to-next-prompt  whole-run
   The first counts from before the process is created until the prompt
   text has arrived; the second from the Enter after TAG until the next
   prompt has arrived, which covers the whole pass over SQUISH.CFG and
   every report line it shows. As in measure.c, dirty pages are written out
   before the clock starts.

   usage: latency DIR TAGDROP TAG */
#define _GNU_SOURCE
#include <errno.h>
#include <poll.h>
#include <pty.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static const char prompt[] = "Enter area name [enter - exit] : ";

static double now_us(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

/* Reads the terminal until the prompt text has been seen `wanted` times in
   all; the tail of what came before is kept so a prompt split across reads
   is still found. Returns -1 when the program ended first. */
static unsigned seen = 0;
static char tail[sizeof prompt];
static size_t tail_length = 0;

static int read_until_prompt(int master, unsigned wanted) {
  char buffer[sizeof prompt - 1 + 65536];
  while (seen < wanted) {
    memcpy(buffer, tail, tail_length);
    ssize_t n = read(master, buffer + tail_length, 65536);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    size_t length = tail_length + (size_t)n;
    for (char *p = buffer;
         (p = memmem(p, length - (size_t)(p - buffer), prompt, sizeof prompt - 1));
         p += sizeof prompt - 1)
      ++seen;
    tail_length = length < sizeof prompt - 1 ? length : sizeof prompt - 2;
    memcpy(tail, buffer + length - tail_length, tail_length);
  }
  return 0;
}

static void type(int master, const char *text) {
  size_t length = strlen(text);
  if (write(master, text, length) != (ssize_t)length) perror("type");
}

int main(int argc, char **argv) {
  if (argc != 4) {
    fputs("usage: latency DIR TAGDROP TAG\n", stderr);
    return 2;
  }
  char answer[256];
  snprintf(answer, sizeof answer, "%s\r", argv[3]);
  sync();

  double start = now_us();
  int master;
  pid_t pid = forkpty(&master, NULL, NULL, NULL);
  if (pid < 0) return perror("forkpty"), 1;
  if (pid == 0) {
    if (chdir(argv[1]) != 0) _exit(126);
    execl(argv[2], argv[2], (char *)NULL);
    _exit(127);
  }
  if (read_until_prompt(master, 1) != 0) return fputs("latency: no first prompt\n", stderr), 1;
  double first = now_us();
  type(master, answer);
  if (read_until_prompt(master, 2) != 0) return fputs("latency: no second prompt\n", stderr), 1;
  double second = now_us();
  type(master, "\r");
  char drain[4096];
  while (read(master, drain, sizeof drain) > 0) {
  }
  int status;
  waitpid(pid, &status, 0);
  double end = now_us();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return fputs("latency: tagdrop did not end with status 0\n", stderr), 1;
  printf("%.0f %.0f %.0f\n", first - start, second - first, end - start);
  return 0;
}
