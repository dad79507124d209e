// Workers come and go over a run: each that crashed is replaced for good, so
// that isolation lasts however many crash, and what a worker says counts only
// for the file it is on.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "support/expected_reports.h"
#include "support/more_hooks.h"
#include "support/support.h"

namespace {

using testing_support::banner;
using testing_support::baseMp3Report;
using testing_support::copyFixture;
using testing_support::crashed;
using testing_support::fileFailed;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::runTool;
using testing_support::TempDir;

// More crashes than the tool runs workers at once at most: a worker that is
// gone leaves no trace that would keep a new one from starting.
TEST(WorkerTurnover, HundredsOfCrashesInARowLeaveIsolationOnToTheLastFile) {
  if (testing_support::noWorkerMode())
    GTEST_SKIP() << "a crash costs only its own file only in a worker";
  TempDir cwd;
  copyFixture("base.mp3", cwd, "boom.crash");
  copyFixture("base.mp3", cwd, "good.mp3");
  std::vector<std::string> args(300, "boom.crash");
  args.emplace_back("good.mp3");
  std::string out, err;
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    out += banner("boom.crash");
    err += crashed("boom.crash");
  }
  out += banner("good.mp3") + baseMp3Report();
  RunOptions options;
  options.environment = testing_support::crashHook();
  options.timeoutSeconds = 120;
  const RunResult run = runTool(args, cwd.path(), options);
  EXPECT_EQ(run.status, 1) << "signal " << run.signal;
  // Hundreds of lines: only where they part is worth printing.
  for (const auto& [got, want] : {std::pair(run.out, out), std::pair(run.err, err)}) {
    const auto parted = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
    const auto at = static_cast<std::size_t>(parted.first - got.begin());
    EXPECT_TRUE(got == want) << "from byte " << at << ": \"" << got.substr(at, 200)
                             << "\" instead of \"" << want.substr(at, 200) << "\"";
  }
}

// A worker taken over by the file it reads sends a well-formed record that
// gives the next file a title of its choosing, then goes on as if nothing
// happened: the record is refused, the file it was on fails, and the next
// file gets its own report from a worker of its own.
TEST(WorkerTurnover, ARecordForALaterFileIsRefused) {
  if (testing_support::noWorkerMode()) GTEST_SKIP() << "needs a worker";
  TempDir cwd;
  copyFixture("base.mp3", cwd, "taken.forge");
  copyFixture("tagged.mp3", cwd, "next.mp3");
  copyFixture("base.mp3", cwd, "last.mp3");
  const RunResult control = runTool({"next.mp3"}, cwd.path());
  ASSERT_EQ(control.status, 0) << control.err;
  RunOptions options;
  testing_support::addPreload(options.environment, TAGPROBE_FORGE_HOOK);
  options.environment.push_back("TAGPROBE_TEST_FORGE_INDEX=1");
  for (const char* jobs : {"--jobs=1", "--jobs=2"}) {
    const RunResult run =
        runTool({jobs, "taken.forge", "next.mp3", "last.mp3"}, cwd.path(), options);
    EXPECT_EQ(run.out, banner("taken.forge") + control.out + banner("last.mp3") + baseMp3Report())
        << jobs;
    EXPECT_EQ(run.out.find("forged"), std::string::npos) << jobs;
    EXPECT_EQ(run.err, fileFailed("taken.forge", "the worker sent a malformed report")) << jobs;
    EXPECT_EQ(run.status, 1) << jobs;
  }
}

// A taken-over worker that sends its own file's record and then ends, or
// sends it twice, leaves the next file in progress: that file is read once
// more by a fresh worker, never blamed.
TEST(WorkerTurnover, AnInnocentFileIsNotBlamedForWhatTheWorkerDidAfterTheRecordBeforeIt) {
  if (testing_support::noWorkerMode()) GTEST_SKIP() << "needs a worker";
  TempDir cwd;
  copyFixture("base.mp3", cwd, "taken.forge");
  copyFixture("tagged.mp3", cwd, "next.mp3");
  const RunResult control = runTool({"next.mp3"}, cwd.path());
  ASSERT_EQ(control.status, 0) << control.err;
  for (const char* then : {"crash", "twice"}) {
    RunOptions options;
    testing_support::addPreload(options.environment, TAGPROBE_FORGE_HOOK);
    // Its own record: index 0, the only lie it may tell.
    options.environment.push_back("TAGPROBE_TEST_FORGE_INDEX=0");
    options.environment.push_back(std::string("TAGPROBE_TEST_FORGE_THEN=") + then);
    const RunResult run = runTool({"--jobs=1", "taken.forge", "next.mp3"}, cwd.path(), options);
    EXPECT_EQ(run.out.rfind(banner("taken.forge"), 0), 0U) << then;
    EXPECT_NE(run.out.find(control.out), std::string::npos) << then << run.out;
    // Its own lie: a tag that says "forged", and no audio.
    EXPECT_EQ(run.err, fileFailed("taken.forge", "the metadata library found no audio in it"))
        << then;
  }
}

// A file whose worker lied on it is read once more, by a worker that has
// read nothing, never by one that has read a file and may be that file's.
// Here the first worker has read sleeper.later, which took it over without
// a word: it lies about the next file it gets. It is on that file for
// 900 ms, long enough to take none while boom.forge, opened in 550 ms, goes
// to the other worker; boom.forge takes a second to read there, and then
// its worker lies about it (a record for a file that is not in the run). By
// then the first worker is idle, and more files are to come (last.mp3 is
// opened in 2.5 s), so that it waits for them: boom.forge must go to a new
// worker, whose lie fails it, not to the idle one, whose lie would be taken.
TEST(WorkerTurnover, AFileReadOnceMoreGoesToAWorkerThatHasReadNothing) {
  if (testing_support::noWorkerMode()) GTEST_SKIP() << "needs a worker";
  TempDir cwd;
  copyFixture("base.mp3", cwd, "sleeper.later");
  copyFixture("base.mp3", cwd, "boom.forge");
  copyFixture("base.mp3", cwd, "last.mp3");
  RunOptions options = testing_support::withFaults({
      "TAGPROBE_TEST_FAULT_WAIT_READ=sleeper:900,boom:1000",
      "TAGPROBE_TEST_FAULT_WAIT_OPEN=boom:550,last:2500",
  });
  testing_support::addPreload(options.environment, TAGPROBE_FORGE_HOOK);
  options.environment.push_back("TAGPROBE_TEST_FORGE_INDEX=99");
  options.environment.push_back("TAGPROBE_TEST_FORGE_LATER_INDEX=1");
  const RunResult run =
      runTool({"-j", "2", "sleeper.later", "boom.forge", "last.mp3"}, cwd.path(), options);
  EXPECT_EQ(run.out, banner("sleeper.later") + baseMp3Report() + banner("boom.forge") +
                         banner("last.mp3") + baseMp3Report());
  EXPECT_EQ(run.err, fileFailed("boom.forge", "the worker sent a malformed report"));
  EXPECT_EQ(run.status, 1);
}

}  // namespace
