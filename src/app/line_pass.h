// One configuration line on its way from SQUISH.CFG to SQUISH.TMP: a line
// whose second word names the tag stays behind and gives its area path;
// every other line is copied whole and ended with CR LF. A line of any
// length passes with bounded memory; its words are found in the whole line.
// The pass only decides keep or drop and streams: how lines are read and
// written is text_file's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/text_file.h"
#include "text/short_string.h"

// The longest area path whose message base is tried; a longer one names
// no file the system would take.
constexpr std::size_t kLongestAreaPath = 4096;

struct AreaPathBuffer {
  unsigned char bytes[kLongestAreaPath];
  std::size_t length = 0;
  bool tooLong = false;
};

// Where a failed operation was met, for the I/O failure report.
enum FailurePlace : std::uint32_t {
  kPlacePrepareProcess = 0x00000001,
  kPlaceCreateTemp = 0x00000101,
  kPlaceReadLine = 0x00000201,
  kPlaceWriteLine = 0x00000301,
  kPlaceEndOfFileTest = 0x00000401,
  kPlaceCloseConfig = 0x00000501,
  kPlaceCloseTemp = 0x00000601,
  kPlaceCloseTempOnExit = 0x00000602,
  kPlaceRename = 0x00000701,
  kPlaceSyncRename = 0x00000702,
};

struct PassFailure {
  int error = 0;
  std::uint32_t place = 0;
};

// Reads the next line of Config. ConfigLine holds the first 255 bytes of
// the line while its fate is open past the buffer's end. *Named tells
// whether the line names Tag; then Path holds its third word.
PassFailure PassOneLine(TextFile& config, TextFile& temp, const ShortString& tag,
                        ShortString& configLine, AreaPathBuffer& path, bool* named);
