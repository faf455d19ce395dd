#pragma once

#include <cstddef>
#include <cstdint>

// Where a file operation failed, in the order a run meets them: the A of
// the report, which the README and the manual page list.
enum FailurePlace : std::uint32_t {
  kPlacePrepareProcess = 0x00000001,
  kPlaceCreateTemp = 0x00000101,
  kPlaceReadAnswer = 0x00000102,
  kPlaceAnswerCheck = 0x00000103,
  kPlaceReadLine = 0x00000201,  // a line of SQUISH.CFG, or its rest read again
  kPlaceWriteLine = 0x00000301,
  kPlaceEndOfFileTest = 0x00000401,
  kPlaceCloseConfig = 0x00000501,
  kPlaceCloseTemp = 0x00000601,
  kPlaceCloseEmptyTemp = 0x00000602,
  kPlaceSyncTemp = 0x00000603,
  kPlaceRename = 0x00000701,
  kPlaceSyncRename = 0x00000702,
  kPlaceReplaceCheck = 0x00000703,
};

// "Runtime error N at A TID=1." with CR LF: N the error number in decimal,
// A the place of the failure in 8 upper-case hexadecimal digits.
constexpr std::size_t kFailureReportCapacity = 64;
std::size_t FormatFailureReport(int error, std::uint32_t place, char* out);
