// The lines of --help that differ by platform; one file per platform
// defines them, the rest of the text is the same everywhere.
#pragma once

struct PlatformHelp {
  const char* errorNumbers;  // what N is, and its usual values
  const char* interrupts;    // what ends the program at once, and its status
  const char* files;         // what read-only means, what SQUISH.TMP takes
};

PlatformHelp HelpForThisPlatform();
