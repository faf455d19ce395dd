/*
 * Fills the platform's part of --help with string literals, which live as long as the program, so
 * the returned pointers stay valid.
 */
#include "app/help_notes.h"

PlatformHelp HelpForThisPlatform() {
  // Matched to the fields by position alone: error numbers, interrupts, files. Two strings swapped
  // would still compile.
  return PlatformHelp{
      "     its error number, an errno value (2 no such file, 13 no access,\n"
      "     21 a directory, 17 SQUISH.CFG read-only);\n",
      "  an interrupt (Ctrl-C, Ctrl-\\, SIGTERM, SIGHUP) ends it at once with the\n"
      "  signal's status\n",
      "Files: a SQUISH.CFG or SQUISH.TMP with no write permission bit at all is\n"
      "read-only, for root too: never emptied, replaced or deleted. SQUISH.TMP\n"
      "takes the permission bits and, where allowed, the owner of SQUISH.CFG.\n"
      "SQUISH.CFG is taken in any case when exactly one name matches it so\n"
      "(squish.cfg), and none is when two do. A base file, and a directory on\n"
      "its way, is the exact name, else the one that matches it so.\n"};
}
