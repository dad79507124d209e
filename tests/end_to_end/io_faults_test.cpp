// Disks that fail, shares that stop answering, and files that change while
// the run goes on, played by a preloaded hook (tests/io_fault_hook.cpp): each
// costs only its own file's report, and the run always ends.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "common/unique_fd.h"
#include "support/expected_reports.h"
#include "support/support.h"

namespace {

using tagprobe::UniqueFd;
using testing_support::banner;
using testing_support::baseMp3Report;
using testing_support::copyFixture;
using testing_support::readFile;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::runTool;
using testing_support::TempDir;
using testing_support::withFaults;
using testing_support::writeFile;

TEST(IoFaults, AFileThatStallsOrFailsCostsOnlyItsOwnReportAndNamesItself) {
  if (testing_support::noWorkerMode())
    GTEST_SKIP() << "a file that stalls is given up on only by killing the worker reading it";
  const struct {
    const char* what;
    std::string fault;
    std::string reason;
  } cases[] = {
      {"a read that never returns", "TAGPROBE_TEST_FAULT_STALL_READ=bad.mp3",
       "gave up after 1 s waiting for it to be read"},
      // Opened ahead while the first file is read: that must not hold the
      // first file's report back, nor blame it.
      {"an open that never returns", "TAGPROBE_TEST_FAULT_STALL_OPEN=bad.mp3",
       "gave up after 1 s waiting for it to be read"},
      {"a read that fails", "TAGPROBE_TEST_FAULT_EIO=bad.mp3", "Input/output error"},
  };
  for (const auto& c : cases) {
    TempDir cwd;
    for (const char* name : {"first.mp3", "bad.mp3", "last.mp3"}) {
      copyFixture("base.mp3", cwd, name);
    }
    RunOptions options = withFaults({c.fault});
    const RunResult run =
        runTool({"--cpu-budget=20", "--wall-budget=1", "first.mp3", "bad.mp3", "last.mp3"},
                cwd.path(), options);
    EXPECT_FALSE(run.timedOut) << c.what;
    EXPECT_EQ(run.out, banner("first.mp3") + baseMp3Report() + banner("bad.mp3") +
                           banner("last.mp3") + baseMp3Report())
        << c.what;
    EXPECT_EQ(run.err, "tagprobe: \"bad.mp3\": " + c.reason + "\n") << c.what;
    EXPECT_EQ(run.status, 1) << c.what;
  }
}

// Two workers, the first given both stalled files and good ones between and
// after them. The stuck worker gives up its queue: the second stall waits on
// the other worker meanwhile, not after the first one's budget, and the good
// files come in order. The stalls one after the other would take 6 s.
TEST(IoFaults, FilesQueuedBehindAStalledReadGoToAnotherWorker) {
  if (testing_support::noWorkerMode())
    GTEST_SKIP() << "a file that stalls is given up on only by killing the worker reading it";
  TempDir cwd;
  std::vector<std::string> names = {"stall-a.mp3", "good-1.mp3", "stall-b.mp3"};
  for (int i = 2; i <= 9; ++i) names.push_back("good-" + std::to_string(i) + ".mp3");
  std::vector<std::string> args = {"-j", "2", "--cpu-budget=20", "--wall-budget=3"};
  std::string expected;
  for (const std::string& name : names) {
    copyFixture("base.mp3", cwd, name);
    args.push_back(name);
    expected += banner(name);
    if (name.rfind("good", 0) == 0) expected += baseMp3Report();
  }
  RunOptions options = withFaults({"TAGPROBE_TEST_FAULT_STALL_READ=stall-"});
  options.timeoutSeconds = 30;
  const auto start = std::chrono::steady_clock::now();
  const RunResult run = runTool(args, cwd.path(), options);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.out, expected);
  const std::string reason = "gave up after 3 s waiting for it to be read";
  EXPECT_EQ(run.err, "tagprobe: \"stall-a.mp3\": " + reason + "\n" +
                         "tagprobe: \"stall-b.mp3\": " + reason + "\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_LT(took, std::chrono::seconds(6)) << std::chrono::duration<double>(took).count() << " s";
}

TEST(IoFaults, ATerminatingSignalEndsARunWhoseWorkerIsStuck) {
  if (testing_support::noWorkerMode())
    GTEST_SKIP()
        << "the tool's own process stuck on a read outlasts its signals; a worker is killed";
  TempDir cwd;
  copyFixture("base.mp3", cwd, "stuck.mp3");
  // The real budgets: the signal must end the run long before them.
  RunOptions options = withFaults({"TAGPROBE_TEST_FAULT_STALL_READ=stuck.mp3"});
  options.timeoutSeconds = 15;
  options.whileRunning = [](pid_t pid) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(pid, SIGTERM);
  };
  const auto start = std::chrono::steady_clock::now();
  const RunResult run = runTool({"stuck.mp3"}, cwd.path(), options);
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.signal, SIGTERM);
  EXPECT_EQ(run.out, banner("stuck.mp3"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// A file is read from the descriptor it was opened by, moments before its
// turn: one rewritten in place since is read as it is at its turn, to its new
// end; one renamed over since is still the file that path named when it was
// opened, never a mix of the two.
TEST(IoFaults, AFileChangedAfterItWasOpenedAheadIsReadWholeFromWhatWasOpened) {
  for (const bool renamedOver : {true, false}) {
    TempDir cwd;
    copyFixture("base.mp3", cwd, "slow1.mp3");
    copyFixture("base.mp3", cwd, "slow2.mp3");
    copyFixture("base.mp3", cwd, "changing.mp3");
    copyFixture("tagged.mp3", cwd, "replacement.mp3");
    // The first files take long enough to read (400 ms each) for the last to
    // be changed once it is opened ahead, and before its turn.
    RunOptions options = withFaults({"TAGPROBE_TEST_FAULT_SLOW_READ=slow"});
    const std::string before = runTool({"changing.mp3"}, cwd.path(), withFaults({})).out;
    const UniqueFd watch(::inotify_init1(IN_CLOEXEC));
    ASSERT_TRUE(watch);
    ASSERT_GE(::inotify_add_watch(watch.get(), (cwd / "changing.mp3").c_str(), IN_OPEN), 0);
    options.whileRunning = [&](pid_t) {
      // Changed once it is open, however long the run takes to start.
      pollfd opened = {watch.get(), POLLIN, 0};
      ::poll(&opened, 1, 5000);
      if (renamedOver) {
        std::rename((cwd / "replacement.mp3").c_str(), (cwd / "changing.mp3").c_str());
      } else {
        // Emptied and refilled in place: the same file, of another size.
        writeFile(cwd / "changing.mp3", readFile(cwd / "replacement.mp3"));
      }
    };
    const RunResult run = runTool({"slow1.mp3", "slow2.mp3", "changing.mp3"}, cwd.path(), options);
    const RunResult after = runTool({"changing.mp3"}, cwd.path(), withFaults({}));
    EXPECT_NE(before, after.out);
    EXPECT_EQ(run.out, banner("slow1.mp3") + baseMp3Report() + banner("slow2.mp3") +
                           baseMp3Report() + (renamedOver ? before : after.out))
        << renamedOver;
    EXPECT_EQ(run.err, "") << renamedOver;
  }
}

// A path swapped for a FIFO between the stat() that found a regular file and
// the open() is looked at again: the FIFO never reaches the library.
TEST(IoFaults, AFileSwappedForAFifoAsItIsOpenedIsNotRead) {
  TempDir cwd;
  copyFixture("base.mp3", cwd, "swapped.mp3");
  copyFixture("base.mp3", cwd, "good.mp3");
  const int watch = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, (cwd / "swapped.mp3").c_str(), IN_OPEN), 0);
  RunOptions options = withFaults({"TAGPROBE_TEST_FAULT_SWAP_AT_OPEN=swapped.mp3"});
  options.whileRunning = [&](pid_t) {
    // The hook's own open says that the tool's stat() is done; without it,
    // the swap comes anyway so that the run ends.
    pollfd opened = {watch, POLLIN, 0};
    ::poll(&opened, 1, 5000);
    ASSERT_EQ(::mkfifo((cwd / "fifo").c_str(), 0644), 0);
    ASSERT_EQ(std::rename((cwd / "fifo").c_str(), (cwd / "swapped.mp3").c_str()), 0);
  };
  const RunResult run = runTool({"swapped.mp3", "good.mp3"}, cwd.path(), options);
  ::close(watch);
  EXPECT_EQ(run.out, banner("swapped.mp3") + banner("good.mp3") + baseMp3Report());
  EXPECT_EQ(run.err, "tagprobe: \"swapped.mp3\": not a regular file\n");
  EXPECT_EQ(run.status, 1);
}

TEST(IoFaults, ADeviceIsNeverOpened) {
  // Opening a tape rewinds it, and a terminal can become the controlling one:
  // the hook crashes the tool if it opens the device at all.
  TempDir cwd;
  copyFixture("base.mp3", cwd, "good.mp3");
  const RunResult run = runTool({"/dev/zero", "good.mp3"}, cwd.path(),
                                withFaults({"TAGPROBE_TEST_FAULT_NO_OPEN=/dev/zero"}));
  EXPECT_EQ(run.out, banner("/dev/zero") + banner("good.mp3") + baseMp3Report());
  EXPECT_EQ(run.err, "tagprobe: \"/dev/zero\": not a regular file\n");
  EXPECT_EQ(run.status, 1);
}

}  // namespace
