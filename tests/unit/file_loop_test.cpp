/*
 * Runs the loop over a slice of a path array and checks both streams, first with a missing file in
 * the middle, then with an output stream that is already bad.
 */
#include "report/file_loop.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/expected_reports.h"
#include "support/support.h"

namespace tagprobe {
namespace {

TEST(FileLoop, ReportsTheRangeInOrder) {
  const std::string good = testing_support::fixture("base.mp3");
  const char* const paths[] = {"skipped", good.c_str(), "missing.mp3", good.c_str(), "after end"};
  std::ostringstream out, err;
  Diagnostics diagnostics(err);
  // The range is half open: indexes 1 to 3 are reported, and the result, 4, is the index after the
  // last one done.
  EXPECT_EQ(runFileLoop(paths, 1, 4, ReportContext{ReportFormat(out, false), diagnostics}), 4);
  const std::string report = testing_support::baseMp3Report();
  EXPECT_EQ(out.str(), testing_support::banner(good) + report +
                           testing_support::banner("missing.mp3") + testing_support::banner(good) +
                           report);
  // The missing file keeps its banner, and the loop goes on to the next path.
  EXPECT_EQ(err.str(), "tagprobe: \"missing.mp3\": No such file or directory\n");
  EXPECT_EQ(diagnostics.exitStatus(), 1);
}

TEST(FileLoop, StopsOnceTheReportCannotBeWritten) {
  const char* const paths[] = {"a.mp3", "b.mp3"};
  std::ostringstream out, err;
  out.setstate(std::ios::badbit);
  Diagnostics diagnostics(err);
  runFileLoop(paths, 0, 2, ReportContext{ReportFormat(out, false), diagnostics});
  // Neither path exists, so an attempt to read one would have left a message here.
  EXPECT_EQ(err.str(), "");
}

}  // namespace
}  // namespace tagprobe
