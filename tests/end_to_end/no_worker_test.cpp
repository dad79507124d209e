// Runs without a worker process, as on a host at its process limit (played by
// tests/no_worker_hook.cpp): the tool reads every file in its own process,
// confined, and must still report them all, as a run with workers does.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/unique_fd.h"
#include "support/expected_reports.h"
#include "support/hostile.h"
#include "support/support.h"

namespace {

using testing_support::banner;
using testing_support::baseMp3Report;
using testing_support::copyFixture;
using testing_support::fileFailed;
using testing_support::fixture;
using testing_support::kNoWorkerWarning;
using testing_support::readFile;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::runTool;
using testing_support::TempDir;
using testing_support::withFaults;
using testing_support::writeFile;

RunOptions withoutAWorker() {
  RunOptions options;
  options.environment = testing_support::noWorkerHook();
  return options;
}

// The hook really takes the worker away: the tool says so, and reads on.
TEST(NoWorker, TheHookLeavesNoRoomForAWorker) {
  TempDir cwd;
  copyFixture("base.mp3", cwd, "good.mp3");
  const RunResult run = runTool({"good.mp3", "missing.mp3"}, cwd.path(), withoutAWorker());
  EXPECT_EQ(run.out, banner("good.mp3") + baseMp3Report() + banner("missing.mp3"));
  EXPECT_EQ(run.err, kNoWorkerWarning + fileFailed("missing.mp3", "No such file or directory"));
  EXPECT_EQ(run.status, 1);
}

// The first folder holds more files than the tool takes before it finds that
// no worker starts, so the second is opened and read once it is confined.
TEST(NoWorker, AWalkOfTwoFoldersReportsEveryFile) {
  TempDir cwd;
  std::string expected;
  for (const char* folder : {"first", "second"}) {
    ASSERT_EQ(::mkdir((cwd / folder).c_str(), 0755), 0);
    const int count = std::string(folder) == "first" ? 35 : 5;
    for (int i = 10; i < 10 + count; ++i) {
      const std::string name = std::string(folder) + "/" + std::to_string(i) + ".mp3";
      copyFixture("base.mp3", cwd, name);
      expected += banner(name) + baseMp3Report();
    }
  }
  const RunResult run = runTool({"-r", "first", "second"}, cwd.path(), withoutAWorker());
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.out, expected);
  EXPECT_EQ(run.err, kNoWorkerWarning);
  EXPECT_EQ(run.status, 0);
}

// The progress line is drawn once the run has gone on for a while: a file in
// the middle of the list takes long to read.
TEST(NoWorker, ProgressOnATerminalOverALongList) {
  TempDir cwd;
  copyFixture("base.mp3", cwd, "good.mp3");
  copyFixture("base.mp3", cwd, "slow.mp3");
  std::string list, expected;
  for (int i = 0; i < 3000; ++i) {
    const std::string name = i == 1500 ? "slow.mp3" : "good.mp3";
    list += name + '\0';
    expected += banner(name) + baseMp3Report();
  }
  writeFile(cwd / "list", list);
  RunOptions options;
  options.environment = testing_support::noWorkerHook(
      withFaults({"TAGPROBE_TEST_FAULT_SLOW_READ=slow.mp3"}).environment);
  options.stderrToTerminal = true;
  options.timeoutSeconds = 60;
  const RunResult run = runTool({"--progress", "--files0-from=list"}, cwd.path(), options);
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.out, expected);
  EXPECT_EQ(run.err.rfind(kNoWorkerWarning, 0), 0U) << run.err.substr(0, 200);
  EXPECT_NE(run.err.find(" files, "), std::string::npos) << run.err.substr(0, 200);
  EXPECT_EQ(run.status, 0);
}

// Replacing a cover sweeps the folder for temporary files that a killed run
// left, and links the new one in under a temporary name.
TEST(NoWorker, ACoverIsWrittenOverAnOlderOneInTheCoversFolder) {
  TempDir cwd;
  copyFixture("tagged.m4a", cwd, "song.m4a");
  ASSERT_EQ(::mkdir((cwd / "art").c_str(), 0755), 0);
  const std::string cover = "Independent Title_Some Artist_An Album";
  writeFile(cwd / ("art/" + cover), "an older cover");
  const RunResult run = runTool({"--covers=art", "song.m4a"}, cwd.path(), withoutAWorker());
  EXPECT_EQ(run.signal, 0);
  EXPECT_NE(run.out.find("cover written to \"art/" + cover + "\"\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.err, kNoWorkerWarning);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(readFile(cwd / ("art/" + cover)), readFile(fixture("cover.png")));
  EXPECT_EQ(cwd.list(), (std::vector<std::string>{"art", "song.m4a"}));
}

#ifndef TAGPROBE_SANITIZED
// The sanitizers' shadow memory does not fit under an address-space cap.
TEST(NoWorker, AfterRunningOutOfMemoryEveryLaterFileIsReported) {
  TempDir cwd;
  writeFile(cwd / "bomb.mp3", testing_support::decompressionBomb(readFile(fixture("base.mp3"))));
  std::vector<std::string> args = {"bomb.mp3"};
  std::string expected = banner("bomb.mp3");
  for (int i = 0; i < 4; ++i) {
    args.push_back("good" + std::to_string(i) + ".mp3");
    copyFixture("base.mp3", cwd, args.back());
    expected += banner(args.back()) + baseMp3Report();
  }
  RunOptions options = withoutAWorker();
  options.addressSpaceLimit = 1LL << 30;  // as a worker has
  options.timeoutSeconds = 120;
  const RunResult run = runTool(args, cwd.path(), options);
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.out, expected);
  EXPECT_EQ(run.err, kNoWorkerWarning + fileFailed("bomb.mp3", "out of memory"));
  EXPECT_EQ(run.status, 1);
}
#endif

// A list read as it comes, from a program that names a file and waits for its
// report before it names the next: each report must come without the next name.
TEST(NoWorker, EachBannerOfAListFedSlowlyComesBeforeTheNextName) {
  TempDir cwd, control;
  const std::vector<std::string> names = {"a.mp3", "b.mp3", "c.mp3"};
  std::string expected;
  for (const std::string& name : names) {
    copyFixture("base.mp3", cwd, name);
    expected += banner(name) + baseMp3Report();
  }
  const std::string feedPath = control / "list";
  ASSERT_EQ(::mkfifo(feedPath.c_str(), 0644), 0);
  // Open for both ends, so that neither the test nor the tool waits to open.
  tagprobe::UniqueFd feed(::open(feedPath.c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_GE(feed.get(), 0);
  RunOptions options = withoutAWorker();
  options.stdinPath = feedPath;
  options.stdoutPath = control / "out";
  std::string late;  // names whose banner had not come in 2 s
  options.whileRunning = [&](pid_t) {
    for (const std::string& name : names) {
      const std::string entry = name + '\0';
      if (::write(feed.get(), entry.data(), entry.size()) != static_cast<ssize_t>(entry.size())) {
        break;
      }
      const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      while (readFile(control / "out").find(banner(name)) == std::string::npos) {
        if (std::chrono::steady_clock::now() > giveUp) {
          late += name + " ";
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    feed = tagprobe::UniqueFd();
  };
  const RunResult run = runTool({"--files0-from=-"}, cwd.path(), options);
  EXPECT_EQ(late, "");
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(readFile(control / "out"), expected);
  EXPECT_EQ(run.err, kNoWorkerWarning);
  EXPECT_EQ(run.status, 0);
}

}  // namespace
