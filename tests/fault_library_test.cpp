// The fault library reaches each file call whichever entry point of the C
// library a program calls for it: the plain ones, or those a build with
// _FORTIFY_SOURCE and 64-bit offsets calls (as the release build does).
#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>

#include "terminal_session.h"

namespace {

// What the probe writes when no call fails.
const std::string kAllSucceed =
    "open 0\nopen(unseen flags) 0\nread 0\npread 0\nstat 0\nlstat 0\nfstat 0\nfcntl 0\n";

// The probe's report with the one line Line given Error instead of 0.
std::string FailedAt(const std::string& line, int error) {
  std::string report = kAllSucceed;
  std::string succeeded = line + " 0\n";
  report.replace(report.find(succeeded), succeeded.size(),
                 line + " " + std::to_string(error) + "\n");
  return report;
}

TEST(FaultLibrary, ReachesEveryEntryPointOfACall) {
  if (RunsWindowsBuild()) GTEST_SKIP() << "POSIX only: a preloaded library";
  struct Row {
    const char* fault;
    std::string report;
  };
  const Row rows[] = {
      {"", kAllSucceed},
      // The first open is the probe's own; the third's flags reach the
      // fortified open only at run time.
      {"open:2:5", FailedAt("open", 5)},
      {"open:3:28", FailedAt("open(unseen flags)", 28)},
      {"read:1:5", FailedAt("read", 5)},
      {"pread:1:5", FailedAt("pread", 5)},
      {"stat:1:13", FailedAt("stat", 13)},
      {"lstat:1:13", FailedAt("lstat", 13)},
      {"fstat:1:5", FailedAt("fstat", 5)},
      {"fcntl:1:22", FailedAt("fcntl", 22)},
  };
  ScratchDirectory dir;
  ASSERT_TRUE(dir.Write("SQUISH.CFG", "EchoArea KEEP bases/keep -$\r\n"));
  for (const char* probe : {FAULT_PROBE_PLAIN, FAULT_PROBE_FORTIFIED}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(probe) + " with " + row.fault);
      PipedOptions options;
      options.arguments = {dir.PathOf("SQUISH.CFG"), std::to_string(O_RDONLY)};
      options.environment = {std::string("LD_PRELOAD=") + FAULT_LIBRARY,
                             std::string("TAGDROP_FAULT=") + row.fault,
                             // the preloaded library comes before the sanitizer's runtime
                             "ASAN_OPTIONS=verify_asan_link_order=0"};
      PipedRun run = RunWithPipes(probe, dir.Path(), "", options);
      EXPECT_EQ(run.status.code, 0) << run.error;
      EXPECT_EQ(run.output, row.report);
    }
  }
}

}  // namespace
