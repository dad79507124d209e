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
#include "support/media_edit.h"
#include "support/processes.h"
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

// Two workers, and two files whose reads never return. The worker stuck on
// the first gives up the files queued behind it, however few: the second
// stall waits on the other worker meanwhile, not after the first one's
// budget, and the good files come in order. The run ends in about one wall
// budget; the stalls one after the other would take two.
TEST(IoFaults, FilesQueuedBehindAStalledReadGoToAnotherWorker) {
  if (testing_support::noWorkerMode())
    GTEST_SKIP() << "a file that stalls is given up on only by killing the worker reading it";
  std::vector<std::string> many = {"stall-a.mp3", "good-1.mp3", "stall-b.mp3"};
  for (int i = 2; i <= 9; ++i) many.push_back("good-" + std::to_string(i) + ".mp3");
  const struct {
    const char* what;
    std::vector<std::string> names;
  } cases[] = {
      {"good files between and after them", many},
      // The first worker is given all three; once the good file is read, the
      // stall it is on has one file behind it.
      {"back to back after a good file", {"good-1.mp3", "stall-a.mp3", "stall-b.mp3"}},
  };
  constexpr int kWallBudget = 3;
  for (const auto& c : cases) {
    TempDir cwd;
    std::vector<std::string> args = {"-j", "2", "--cpu-budget=20",
                                     "--wall-budget=" + std::to_string(kWallBudget)};
    std::string expected;
    for (const std::string& name : c.names) {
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
    EXPECT_FALSE(run.timedOut) << c.what;
    EXPECT_EQ(run.out, expected) << c.what;
    const std::string reason = "gave up after 3 s waiting for it to be read";
    EXPECT_EQ(run.err, "tagprobe: \"stall-a.mp3\": " + reason + "\n" +
                           "tagprobe: \"stall-b.mp3\": " + reason + "\n")
        << c.what;
    EXPECT_EQ(run.status, 1) << c.what;
    // About 3.3 s; the stalls one after the other, 6 s.
    EXPECT_LT(took, std::chrono::milliseconds(kWallBudget * 1500))
        << c.what << ": " << std::chrono::duration<double>(took).count() << " s";
  }
}

// An open that never returns lets the files opened after it go to the
// worker after a second; those that then wait for the worker to have read
// the ones before them wait without a turn of the CPU: the supervisor sleeps
// until a record comes, as it does without the stall.
TEST(IoFaults, FilesWaitingBehindAnOpenThatNeverReturnsCostNoCpuTime) {
  if (testing_support::noWorkerMode())
    GTEST_SKIP() << "a file that stalls is given up on only by killing the worker reading it";
  TempDir cwd;
  copyFixture("base.mp3", cwd, "stall.mp3");
  std::vector<std::string> args = {"-j", "1", "--wall-budget=4", "stall.mp3"};
  std::string expected = banner("stall.mp3");
  for (int i = 0; i < 8; ++i) {
    args.push_back("slow" + std::to_string(i) + ".mp3");
    copyFixture("base.mp3", cwd, args.back());
    expected += banner(args.back()) + baseMp3Report();
  }
  RunOptions options = withFaults(
      {"TAGPROBE_TEST_FAULT_STALL_OPEN=stall.mp3", "TAGPROBE_TEST_FAULT_WAIT_READ=slow:400"});
  double cpu = -1;
  constexpr auto kWatched = std::chrono::seconds(2);
  options.whileRunning = [&](pid_t pid) {
    // From when the files behind the stall go out, for two seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    const double before = testing_support::stateOf(pid).cpuSeconds;
    std::this_thread::sleep_for(kWatched);
    cpu = testing_support::stateOf(pid).cpuSeconds - before;
  };
  const RunResult run = runTool(args, cwd.path(), options);
  EXPECT_EQ(run.out, expected);
  EXPECT_EQ(run.err, "tagprobe: \"stall.mp3\": gave up after 4 s waiting for it to be read\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_GE(cpu, 0);
  EXPECT_LT(cpu, 0.2) << "s of CPU time in " << kWatched.count() << " s";
}

// Behind a file whose read never returns, the records of the files after it
// wait for their turn, and what they hold in the supervisor is bounded (at
// 256 MiB): past the bound the other workers are no longer read from, and
// wait, their budgets held. Each of these 40 files carries 16 MiB of
// picture, or of cover: 640 MiB, were the supervisor to take them all.
TEST(IoFaults, WhatWaitsBehindAStalledReadIsBoundedWithPicturesAndCoversAlike) {
  if (testing_support::noWorkerMode())
    GTEST_SKIP() << "a file that stalls is given up on only by killing the worker reading it";
  constexpr int kFiles = 40;
  const std::string picture = "\x89PNG" + std::string(std::size_t{16} << 20, 'p');
  const struct {
    const char* what;
    const char* as;
    std::vector<std::string> options;
    void (*make)(const TempDir& cwd, const std::string& as, const std::string& picture);
    const char* written;
  } cases[] = {
      {"pictures",
       ".mp3",
       {"--pictures=pictures"},
       [](const TempDir& cwd, const std::string& as, const std::string& bytes) {
         testing_support::addPictures(copyFixture("base.mp3", cwd, as),
                                      {{3, "image/png", "", bytes}});
       },
       "picture written to"},
      {"covers",
       ".m4a",
       {},
       [](const TempDir& cwd, const std::string& as, const std::string& bytes) {
         testing_support::makeM4a(cwd, as, [&](TagLib::MP4::Tag& tag) {
           testing_support::setNames(tag, "T", "A", "B");
           testing_support::setCover(tag, bytes);
         });
       },
       "cover written to"},
  };
  constexpr int kWallBudget = 3;
  for (const auto& c : cases) {
    TempDir cwd;
    TempDir capture;
    ASSERT_EQ(::mkdir((cwd / "pictures").c_str(), 0755), 0);
    copyFixture("base.mp3", cwd, "stall.mp3");
    std::vector<std::string> args = {"-j", "4", "--wall-budget=" + std::to_string(kWallBudget)};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.emplace_back("stall.mp3");
    const std::string first = std::string("big0") + c.as;
    c.make(cwd, first, picture);
    for (int i = 0; i < kFiles; ++i) {
      const std::string name = "big" + std::to_string(i) + c.as;
      if (i > 0) {
        ASSERT_EQ(::link((cwd / first).c_str(), (cwd / name).c_str()), 0);
      }
      args.push_back(name);
    }
    RunOptions options = withFaults({"TAGPROBE_TEST_FAULT_STALL_READ=stall.mp3"});
    options.stdoutPath = capture / "report";
    options.timeoutSeconds = 60;
    // Its peak while the stall holds the others back, shortly before the
    // stalled file's budget ends.
    std::size_t peak = 0;
    options.whileRunning = [&](pid_t pid) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kWallBudget * 1000 - 500));
      peak = testing_support::peakResidentBytes(pid);
    };
    const RunResult run = runTool(args, cwd.path(), options);
    const std::string report = readFile(capture / "report");
    EXPECT_FALSE(run.timedOut) << c.what;
    EXPECT_EQ(run.err, "tagprobe: \"stall.mp3\": gave up after 3 s waiting for it to be read\n")
        << c.what;
    EXPECT_EQ(run.status, 1) << c.what;
    std::size_t written = 0;
    for (std::size_t at = 0; (at = report.find(c.written, at)) != std::string::npos; ++at) {
      ++written;
    }
    EXPECT_EQ(written, std::size_t{kFiles}) << c.what;
    EXPECT_GT(peak, 0U) << c.what;
#ifndef TAGPROBE_SANITIZED
    // The bound, and what the workers' frames under way add to it: some
    // 290 MiB. The sanitizers keep what is freed for a while (256 MiB) and
    // add memory of their own, so that their peak says nothing of it.
    EXPECT_LT(peak, std::size_t{384} << 20) << c.what << ": " << (peak >> 20) << " MiB";
#endif
  }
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
