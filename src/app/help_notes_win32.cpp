/*
 * Gives the --help lines for Windows as three literals with static lifetime, in field order, since
 * only position ties a string to its field.
 */
#include "app/help_notes.h"

PlatformHelp HelpForThisPlatform() {
  return PlatformHelp{
      "     its error number, a GetLastError code (2 no such file, 5 no access,\n"
      "     read-only or a directory, 183 SQUISH.CFG read-only);\n",
      "  Ctrl-C or Ctrl-Break ends it at once with the system's status for it\n",
      "Files: a SQUISH.CFG or SQUISH.TMP with the read-only attribute is never\n"
      "emptied, replaced or deleted. SQUISH.TMP has ordinary attributes.\n"};
}
