/* Writes one benchmark workload into the current directory: SQUISH.CFG
   (every line ended by CR LF, as tagdrop writes it, so its output can be
   compared byte for byte with an in-place sed edit) and the message-base
   files of the lines the benchmark's answer removes.

     genwork realistic   20,000 lines, about 2 MB; the answer removes one
     genwork stress      1,000,000 lines, about 90 MB; the answer removes one
     genwork longline    one line of 100 MiB; the answer names no line, so
                         the whole line is carried into the new file
     genwork matches     20,000 lines of which 10,000 name the answer's tag,
                         each with its own four message-base files
     genwork sametags    20,000 lines whose tags all have the answer's length
     genwork small       2,000 lines, about 200 KB, the size of a real
                         system's configuration; the answer removes one

   Deterministic: the same kind gives the same bytes on every run. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

static unsigned long long state = 88172645463325252ULL;

static unsigned rnd(unsigned n) {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return (unsigned)(state % n);
}

static const char *const groups[] = {"RU.LINUX", "FIDO7.SYSOP", "SU.GENERAL", "N5020.LOCAL",
                                     "RU.HUMOR", "SU.HARDW.PC", "RU.ANEKDOT", "FIDO.NODELIST",
                                     "XSU.AUTO", "R50.SYSOP"};
static const char *const kinds[] = {"EchoArea", "EchoArea", "EchoArea",
                                    "EchoArea", "NetArea",  "LocalArea"};
static const char *const options[] = {"-$",  "-$m1000", "-$m5000", "-$d30", "-$d90",
                                      "-$n", "-0",      "-+",      "-h"};

/* Links per area line: 1 to max_links. */
static unsigned max_links = 4;

static void die(const char *what) {
  fprintf(stderr, "genwork: %s: %s\n", what, strerror(errno));
  exit(1);
}

static void lowercase(char *s) {
  for (; *s; ++s)
    if (*s >= 'A' && *s <= 'Z') *s = (char)(*s + 32);
}

static void touch(const char *name, size_t bytes) {
  FILE *f = fopen(name, "wb");
  if (!f) die(name);
  static const char header[256] = {0x53, 0x44};
  if (bytes > 0 && fwrite(header, 1, bytes < 256 ? bytes : 256, f) == 0) die(name);
  if (fclose(f) != 0) die(name);
}

/* The message base of an empty area: a 256-byte data header and three
   small companions. */
static void make_base(const char *path) {
  static const char *const ext[4] = {".sqd", ".sqi", ".sql", ".sqp"};
  static const size_t size[4] = {256, 0, 0, 0};
  char name[512];
  for (int i = 0; i < 4; ++i) {
    snprintf(name, sizeof name, "%s%s", path, ext[i]);
    touch(name, size[i]);
  }
}

/* One area line: keyword, tag, path, options, links; about 90-110 bytes. */
static void area_line(FILE *f, const char *kind, const char *tag, const char *path) {
  fprintf(f, "%s %s %s", kind, tag, path);
  unsigned nopt = 1 + rnd(3);
  for (unsigned i = 0; i < nopt; ++i) fprintf(f, " %s", options[rnd(9)]);
  fprintf(f, " -p2:5020/%u.%u", 100 + rnd(9000), rnd(20));
  unsigned links = 1 + rnd(max_links);
  for (unsigned i = 0; i < links; ++i) fprintf(f, " 2:50%02u/%u", rnd(99), 1 + rnd(9999));
  fputs("\r\n", f);
}

static void other_line(FILE *f, unsigned n) {
  switch (rnd(4)) {
    case 0:
      fprintf(f, "; ---- areas of group %u, fed by the uplink ----\r\n", n);
      break;
    case 1:
      fputs("\r\n", f);
      break;
    case 2:
      fprintf(f, "Address 2:5020/%u.%u\r\n", 100 + rnd(9000), rnd(20));
      break;
    default:
      fprintf(f, "; %s areas follow\r\n", groups[rnd(10)]);
      break;
  }
}

/* Lines numbered 1..total; line number `removed` names TAGDROP.BENCH. */
static void config(FILE *f, unsigned long total, unsigned long removed) {
  char tag[64], path[96];
  fputs("; Message-base configuration written for the tagdrop benchmark\r\n", f);
  fputs("Path msgbase\r\nOutbound /fido/outbound\r\n", f);
  for (unsigned long n = 4; n <= total; ++n) {
    if (n == removed) {
      area_line(f, "EchoArea", "TagDrop.Bench", "msgbase/tagdrop.bench");
      make_base("msgbase/tagdrop.bench");
      continue;
    }
    if (rnd(20) == 0) {
      other_line(f, (unsigned)n);
      continue;
    }
    snprintf(tag, sizeof tag, "%s.%05lu", groups[rnd(10)], n);
    snprintf(path, sizeof path, "msgbase/%s", tag);
    lowercase(path);
    area_line(f, kinds[rnd(6)], tag, path);
  }
}

/* 20,000 lines; every second one names Dupe.Area in varying case. */
static void matches(FILE *f) {
  static const char *const spellings[3] = {"DUPE.AREA", "dupe.area", "Dupe.Area"};
  char tag[64], path[96];
  for (unsigned n = 1; n <= 20000; ++n) {
    if (n % 2 == 0) {
      snprintf(path, sizeof path, "msgbase/dupe.%05u", n);
      area_line(f, "EchoArea", spellings[n % 3], path);
      make_base(path);
    } else {
      snprintf(tag, sizeof tag, "%s.%05u", groups[rnd(10)], n);
      snprintf(path, sizeof path, "msgbase/%s", tag);
      lowercase(path);
      area_line(f, kinds[rnd(6)], tag, path);
    }
  }
}

/* 20,000 lines whose tags all have the answer's length and its first
   letters (AREA.0000001 ... AREA.0020000); the answer is AREA.0010000. */
static void sametags(FILE *f) {
  char tag[64], path[96];
  for (unsigned n = 1; n <= 20000; ++n) {
    snprintf(tag, sizeof tag, "AREA.%07u", n);
    snprintf(path, sizeof path, "msgbase/area.%07u", n);
    area_line(f, kinds[rnd(6)], tag, path);
    if (n == 10000) make_base(path);
  }
}

/* One area line of exactly 100 MiB with its CR LF: links without end. */
static void longline(FILE *f) {
  const long total = 100L * 1024 * 1024;
  long written = fprintf(f, "EchoArea HUGE.AREA msgbase/huge.area -$m5000 -p2:5020/1042.7");
  char link[32];
  while (written < total - 2) {
    int n = snprintf(link, sizeof link, " 2:50%02u/%u", rnd(99), 1 + rnd(9999));
    if (written + n > total - 2) n = (int)(total - 2 - written);
    fwrite(link, 1, (size_t)n, f);
    written += n;
  }
  fputs("\r\n", f);
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fputs("usage: genwork realistic|stress|longline|matches|sametags|small\n", stderr);
    return 2;
  }
  if (mkdir("msgbase", 0755) != 0 && errno != EEXIST) die("msgbase");
  FILE *f = fopen("SQUISH.CFG", "wb");
  if (!f) die("SQUISH.CFG");
  static char buffer[1 << 16];
  setvbuf(f, buffer, _IOFBF, sizeof buffer);
  if (strcmp(argv[1], "realistic") == 0)
    config(f, 20000, 12345);
  else if (strcmp(argv[1], "stress") == 0) {
    max_links = 2; /* about 90 bytes a line */
    config(f, 1000000, 654321);
  } else if (strcmp(argv[1], "longline") == 0)
    longline(f);
  else if (strcmp(argv[1], "matches") == 0)
    matches(f);
  else if (strcmp(argv[1], "sametags") == 0)
    sametags(f);
  else if (strcmp(argv[1], "small") == 0)
    config(f, 2000, 1234);
  else {
    fprintf(stderr, "genwork: unknown workload %s\n", argv[1]);
    return 2;
  }
  if (fclose(f) != 0) die("SQUISH.CFG");
  return 0;
}
