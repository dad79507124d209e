// Readers from several zygotes: one of them killed mid-run leaves the others
// as they were, and the run reports every file as a run without the kill.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/processes.h"
#include "support/support.h"

namespace {

using testing_support::childrenOf;
using testing_support::copyFixture;
using testing_support::descriptorsOf;
using testing_support::ProcessState;
using testing_support::readFile;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::runTool;
using testing_support::TempDir;

// Waits up to ten seconds for the file at PATH to hold COUNT banners.
bool waitForBanners(const std::string& path, std::size_t count) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < giveUp) {
    const std::string now = readFile(path);
    std::size_t seen = 0;
    for (std::size_t at = now.find("********************"); at != std::string::npos;
         at = now.find("********************", at + 1)) {
      ++seen;
      at = now.find('\n', at);
      if (at == std::string::npos) break;
    }
    if (seen >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

std::string nul(const std::vector<std::string>& names, std::size_t from, std::size_t to) {
  std::string list;
  for (std::size_t k = from; k < to; ++k) list += names[k] + '\0';
  return list;
}

// Eight jobs with a reader per file run two zygotes. The first one killed
// between two batches of a list is started again; the second, which lived
// on, must not be replaced by a new one and left unreaped, nor its readers
// forked ahead taken with it.
TEST(Zygotes, OneKilledMidRunLeavesTheOthersRunningAndTheReportWhole) {
  if (testing_support::noWorkerMode()) GTEST_SKIP() << "zygotes are worker processes";
  TempDir cwd, capture;
  std::vector<std::string> names;
  for (int k = 0; k < 40; ++k) {
    char name[16];
    std::snprintf(name, sizeof name, "s%02d.mp3", k);
    names.emplace_back(name);
    copyFixture("tagged.mp3", cwd, name);
  }
  const RunResult plain = runTool(
      [&] {
        std::vector<std::string> args = {"--no-covers", "-j1"};
        args.insert(args.end(), names.begin(), names.end());
        return args;
      }(),
      cwd.path());
  ASSERT_EQ(plain.status, 0) << plain.err;

  const std::string fifo = capture / "list";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Read-write, so that the tool's end opens at once; closed, it is the end
  // of the list.
  int list = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(list, 0);
  RunOptions options;
  options.stdinPath = fifo;
  options.stdoutPath = capture / "out";
  std::vector<ProcessState> before, after;
  bool firstBatch = false, secondBatch = false;
  options.whileRunning = [&](pid_t pid) {
    const std::string first = nul(names, 0, 20);
    const std::string second = nul(names, 20, 40);
    firstBatch = ::write(list, first.data(), first.size()) == static_cast<ssize_t>(first.size()) &&
                 waitForBanners(capture / "out", 20);
    // The zygotes, by their role: the opener, or a reader a zygote left,
    // may be children too.
    before = testing_support::helpersOf(pid, "zygote");
    if (firstBatch && before.size() == 2) {
      ::kill(before[0].pid, SIGKILL);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      secondBatch =
          ::write(list, second.data(), second.size()) == static_cast<ssize_t>(second.size()) &&
          waitForBanners(capture / "out", 40);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      after = testing_support::helpersOf(pid, "zygote");
    }
    ::close(list);
    list = -1;
  };
  const RunResult run =
      runTool({"--no-covers", "-j8", "--isolation=file", "--files0-from=-"}, cwd.path(), options);
  if (list >= 0) ::close(list);
  ASSERT_TRUE(firstBatch);
  ASSERT_EQ(before.size(), 2u) << "two zygotes";
  EXPECT_TRUE(secondBatch);
  const pid_t lived = before[1].pid;
  const auto survivor = std::find_if(after.begin(), after.end(),
                                     [&](const ProcessState& p) { return p.pid == lived; });
  ASSERT_NE(survivor, after.end()) << "the zygote that was not killed is gone";
  EXPECT_NE(survivor->state, 'Z') << "the zygote that was not killed was ended and never reaped";
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(readFile(capture / "out"), plain.out);
}

// Whether process PID holds a descriptor of a file whose name ends in SUFFIX.
bool holdsFileEndingIn(pid_t pid, const std::string& suffix) {
  for (const auto& [fd, name] : descriptorsOf(pid)) {
    if (name.size() >= suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      return true;
    }
  }
  return false;
}

// Files are being read by readers of both zygotes when the first zygote is
// killed: its readers' files are read once more by fresh readers, and the
// readers of the other zygote go on. Every file is reported as without the
// kill; none is blamed for the reader that ended under it.
TEST(Zygotes, OneKilledWhileReadersOfEachReadCostsNoFile) {
  if (testing_support::noWorkerMode()) GTEST_SKIP() << "zygotes are worker processes";
  TempDir cwd, capture;
  std::vector<std::string> args = {"--no-covers", "-j8", "--isolation=file"};
  for (int k = 0; k < 24; ++k) {
    char name[16];
    std::snprintf(name, sizeof name, "s%02d.mp3", k);
    args.emplace_back(name);
    copyFixture("tagged.mp3", cwd, name);
  }
  std::vector<std::string> plainArgs = args;
  plainArgs[1] = "-j1";
  const RunResult plain = runTool(plainArgs, cwd.path());
  ASSERT_EQ(plain.status, 0) << plain.err;

  RunOptions options = testing_support::withFaults({"TAGPROBE_TEST_FAULT_SLOW_READ=.mp3"});
  options.timeoutSeconds = 120;
  bool bothReading = false;
  options.whileRunning = [&](pid_t pid) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::vector<ProcessState> helpers;
    while (!bothReading && std::chrono::steady_clock::now() < giveUp) {
      helpers = testing_support::helpersOf(pid, "zygote");
      // The two zygotes, each with a reader on a file.
      bothReading = helpers.size() == 2;
      for (std::size_t z = 0; bothReading && z < helpers.size(); ++z) {
        const std::vector<ProcessState> readers = childrenOf(helpers[z].pid);
        bothReading = std::any_of(readers.begin(), readers.end(), [](const ProcessState& reader) {
          return holdsFileEndingIn(reader.pid, ".mp3");
        });
      }
      if (!bothReading) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (bothReading) ::kill(helpers[0].pid, SIGKILL);
  };
  const RunResult run = runTool(args, cwd.path(), options);
  ASSERT_TRUE(bothReading) << "no moment with readers of both zygotes on a file";
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, plain.out);
}

}  // namespace
