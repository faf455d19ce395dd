// One configuration line on its way from SQUISH.CFG to SQUISH.TMP: a line
// whose second word names the tag stays behind and gives its area path;
// every other line is copied whole and ended with CR LF. Nothing of a line
// is written before its second word has decided it, and a line of any
// length passes with bounded memory: its first 255 bytes are held, and a
// kept line's bytes past them that the buffer no longer has are read
// again from the file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/failure_report.h"
#include "app/text_file.h"
#include "text/short_string.h"

// The longest area path whose message base is deleted: all a report line
// can show of it. A longer one would delete what the screen never showed,
// so its base is left alone.
constexpr std::size_t kLongestAreaPath = 255;

struct AreaPathBuffer {
  unsigned char bytes[kLongestAreaPath];
  std::size_t length = 0;
  bool tooLong = false;
};

struct PassFailure {
  int error = 0;
  std::uint32_t place = 0;
};

// What a pass carries from line to line: the two files, the line held
// while its fate is open, and the area path of the last line left behind.
struct PassState {
  TextFile configFile;      // SQUISH.CFG, read
  TextFile tempFile;        // SQUISH.TMP, written
  ShortString configLine;   // the first 255 bytes of an undecided line's earlier pieces
  AreaPathBuffer areaPath;  // the third word of the last line that named the tag
};

struct LineOutcome {
  PassFailure failure;
  bool removed = false;  // the line named the tag: its area path is in the state
};

// Passes the next line of the configuration file: copied to the temporary
// file, or left behind with its area path taken when it names Tag.
LineOutcome PassOneLine(PassState& pass, const ShortString& tag);
