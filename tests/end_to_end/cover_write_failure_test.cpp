// A cover whose last step fails, as on NFS, where a write-back that failed
// shows only in close(): the cover is diagnosed, the run fails, and the
// report and any older cover are as they would have been.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/expected_reports.h"
#include "support/support.h"

namespace {

using testing_support::copyFixture;
using testing_support::readFile;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::runTool;
using testing_support::TempDir;
using testing_support::writeFile;

const std::string kCover = "Independent Title_Some Artist_An Album";

TEST(CoverWriteFailure, AFailedCloseOfTheCoverIsDiagnosedAndTheRunFails) {
  if (testing_support::noWorkerMode()) GTEST_SKIP() << testing_support::kNoCoversWithoutAWorker;
  const struct {
    const char* what;
    bool older;           // an older cover is there to be replaced
    std::string failing;  // the name whose file's close() fails
  } cases[] = {
      {"a new cover, linked in under its name", false, kCover},
      // Linked in under a temporary name, which then is to be renamed over it.
      {"a cover that replaces an older one", true, ".tagprobe-"},
  };
  for (const auto& c : cases) {
    TempDir cwd;
    copyFixture("tagged.m4a", cwd, "song.m4a");
    copyFixture("base.mp3", cwd, "after.mp3");
    if (c.older) writeFile(cwd / kCover, "an older cover");
    const RunResult control = runTool({"--no-covers", "song.m4a", "after.mp3"}, cwd.path());
    ASSERT_EQ(control.status, 0) << control.err;
    RunOptions options;
    options.environment = testing_support::ioFaultHook();
    options.environment.push_back("TAGPROBE_TEST_FAULT_CLOSE_EIO=" + c.failing);
    const RunResult run = runTool({"song.m4a", "after.mp3"}, cwd.path(), options);
    // The report is the one without covers, with the cover's line.
    const std::string line = "cover written to \"" + kCover + "\"\n";
    const std::size_t at = run.out.find(line);
    ASSERT_NE(at, std::string::npos) << c.what << "\n" << run.out;
    EXPECT_EQ(run.out.substr(0, at) + run.out.substr(at + line.size()), control.out) << c.what;
    EXPECT_EQ(run.err, "tagprobe: cannot write cover \"" + kCover + "\": Input/output error\n")
        << c.what;
    EXPECT_EQ(run.status, 1) << c.what;
    if (c.older) {
      EXPECT_EQ(readFile(cwd / kCover), "an older cover");
      EXPECT_EQ(cwd.list(), (std::vector<std::string>{kCover, "after.mp3", "song.m4a"}));
    }
  }
}

}  // namespace
