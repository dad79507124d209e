// A run looked at and signalled while a file is being read: what it has
// printed by then, and the signals its caller chose to ignore.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/expected_reports.h"
#include "support/support.h"

namespace {

using testing_support::banner;
using testing_support::baseMp3Report;
using testing_support::copyFixture;
using testing_support::readFile;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::runTool;
using testing_support::TempDir;

// Waits up to five seconds for the file at PATH to hold WANTED; returns what
// it holds then.
std::string waitForOutput(const std::string& path, const std::string& wanted) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::string now;
  while ((now = readFile(path)).size() < wanted.size() &&
         std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return now;
}

// A person watching a run that seems stuck sees which file it is on: its
// banner is out while its read is still in progress, and a SIGTERM then
// leaves exactly that behind.
TEST(SignalsMidRun, TheBannerOfTheFileInProgressIsOutBeforeItsReadEnds) {
  TempDir cwd, capture;
  copyFixture("base.mp3", cwd, "first.mp3");
  copyFixture("base.mp3", cwd, "stuck.mp3");
  copyFixture("base.mp3", cwd, "never.mp3");
  RunOptions options;
  options.environment = testing_support::ioFaultHook();
  options.environment.push_back("TAGPROBE_TEST_FAULT_STALL_READ=stuck.mp3");
  options.stdoutPath = capture / "out";
  const std::string expected = banner("first.mp3") + baseMp3Report() + banner("stuck.mp3");
  std::string seen;
  options.whileRunning = [&](pid_t pid) {
    seen = waitForOutput(capture / "out", expected);
    // Long enough for anything more to have come out, were it to.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    seen = readFile(capture / "out");
    ::kill(pid, SIGTERM);
  };
  const RunResult run = runTool({"first.mp3", "stuck.mp3", "never.mp3"}, cwd.path(), options);
  EXPECT_EQ(seen, expected);
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.signal, SIGTERM) << "exit status " << run.status;
  EXPECT_EQ(readFile(capture / "out"), expected);
}

// As a shell leaves them for a job in the background, or nohup for SIGHUP: a
// signal the caller ignored stays ignored, by the tool and by its workers,
// sent to the tool alone or to its whole group.
TEST(SignalsMidRun, SignalsTheCallerIgnoredDoNotEndTheRun) {
  for (const bool toGroup : {false, true}) {
    TempDir cwd, capture;
    const std::vector<std::string> names = {"slow0.mp3", "slow1.mp3", "slow2.mp3"};
    std::string expected;
    for (const std::string& name : names) {
      copyFixture("base.mp3", cwd, name);
      expected += banner(name) + baseMp3Report();
    }
    RunOptions options;
    options.environment = testing_support::ioFaultHook();
    options.environment.push_back("TAGPROBE_TEST_FAULT_SLOW_READ=slow");
    options.ignoredSignals = {SIGINT, SIGHUP};
    options.stdoutPath = capture / "out";
    options.whileRunning = [&](pid_t pid) {
      // Once the first file is out, the worker is on the second.
      waitForOutput(capture / "out", banner(names[0]) + baseMp3Report() + banner(names[1]));
      ::kill(toGroup ? -pid : pid, SIGINT);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ::kill(toGroup ? -pid : pid, SIGHUP);
    };
    const RunResult run = runTool(names, cwd.path(), options);
    EXPECT_EQ(run.signal, 0) << toGroup;
    EXPECT_EQ(run.status, 0) << toGroup;
    EXPECT_EQ(run.err, "") << toGroup;
    EXPECT_EQ(readFile(capture / "out"), expected) << toGroup;
  }
}

}  // namespace
