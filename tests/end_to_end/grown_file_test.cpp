// A file that grows after the read-ahead opened it, and before its turn, is
// read to its new end: the size is the one it has at its turn.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "support/expected_reports.h"
#include "support/support.h"

namespace {

using testing_support::banner;
using testing_support::baseMp3Report;
using testing_support::copyFixture;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::runTool;
using testing_support::TempDir;

// An ID3v1 tag, which lives in the last 128 bytes of a file, titled TITLE.
std::string id3v1(const std::string& title) {
  std::string tag = "TAG" + title;
  tag.resize(125, '\0');
  tag += std::string(2, '\0');
  tag += '\xff';  // no genre
  return tag;
}

TEST(GrownFile, AFileAppendedToAfterItWasOpenedAheadIsReadToItsNewEnd) {
  TempDir cwd, control;
  copyFixture("base.mp3", cwd, "slow.mp3");
  copyFixture("base.mp3", cwd, "growing.mp3");
  copyFixture("base.mp3", control, "growing.mp3");
  {
    std::ofstream grown(control / "growing.mp3", std::ios::binary | std::ios::app);
    grown << id3v1("grown");
  }
  const RunResult expected = runTool({"growing.mp3"}, control.path());
  ASSERT_NE(expected.out.find("title    - \"grown\"\n"), std::string::npos) << expected.out;

  // The first file takes long enough to read for the second to be opened
  // ahead, and then appended to, in place.
  RunOptions options;
  options.environment = testing_support::ioFaultHook();
  options.environment.push_back("TAGPROBE_TEST_FAULT_SLOW_READ=slow.mp3");
  options.whileRunning = [&](pid_t) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::ofstream grown(cwd / "growing.mp3", std::ios::binary | std::ios::app);
    grown << id3v1("grown");
  };
  const RunResult run = runTool({"slow.mp3", "growing.mp3"}, cwd.path(), options);
  EXPECT_EQ(run.out, banner("slow.mp3") + baseMp3Report() + expected.out);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
}

}  // namespace
