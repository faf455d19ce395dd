/*
 * Checks the whole report text, CR LF included, for ordinary, negative and extreme error numbers
 * and places.
 */
#include "app/failure_report.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

TEST(FailureReport, NamesErrorAndPlaceInOneLine) {
  struct Case {
    int error;
    std::uint32_t place;
    std::string report;
  } cases[] = {
      {2, 0x00000101, "Runtime error 2 at 00000101 TID=1.\r\n"},
      {17, 0x00000701, "Runtime error 17 at 00000701 TID=1.\r\n"},
      {100, 0xABCDEF12, "Runtime error 100 at ABCDEF12 TID=1.\r\n"},
      {-5, 0, "Runtime error -5 at 00000000 TID=1.\r\n"},
      {INT_MIN, 0xFFFFFFFF, "Runtime error -2147483648 at FFFFFFFF TID=1.\r\n"},
  };
  for (const Case& c : cases) {
    char out[kFailureReportCapacity];
    // The report has no end byte, so the string takes its length from the call, which fills the
    // buffer before the constructor reads it.
    EXPECT_EQ(std::string(out, FormatFailureReport(c.error, c.place, out)), c.report);
  }
}

}  // namespace
