// The CPU and wall-clock budgets are each file's own: a batch of files that
// each take a good part of a budget is reported whole, however much they add
// up to, and a file that keeps the library busy costs only its own report.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "common/unique_fd.h"
#include "support/expected_reports.h"
#include "support/support.h"

namespace {

using testing_support::banner;
using testing_support::baseMp3Report;
using testing_support::copyFixture;
using testing_support::fileFailed;
using testing_support::fixture;
using testing_support::readFile;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::runTool;
using testing_support::TempDir;
using testing_support::writeFile;

// The CPU time of this process's waited-for children so far, theirs included:
// the tool's workers count in the tool's.
double childrenCpuSeconds() {
  rusage usage = {};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::string budgetOption(const char* name, double seconds) {
  char text[64];
  std::snprintf(text, sizeof text, "--%s-budget=%.1f", name, seconds);
  return text;
}

// An MP3 behind megabytes of zeros, which the library searches byte by byte
// for its first frame: a good fraction of a second of CPU time, then the
// frames of base.mp3, reported as such.
TEST(PerFileBudgets, EachFileHasTheWholeCpuBudgetHoweverMuchTheFilesBeforeItTook) {
  TempDir cwd;
  writeFile(cwd / "z0.mp3", std::string(2U << 20, '\0') + readFile(fixture("base.mp3")));
  const double before = childrenCpuSeconds();
  const RunResult alone = runTool({"z0.mp3"}, cwd.path());
  const double each = childrenCpuSeconds() - before;
  ASSERT_EQ(alone.status, 0) << alone.err;
  const std::string report = alone.out.substr(banner("z0.mp3").size());
  EXPECT_EQ(report, baseMp3Report());

  // A budget each file stays well under, and files that add up to well over.
  const double budget = std::max(1.0, std::ceil(each * 30) / 10);
  const auto count = std::min(32, static_cast<int>(std::ceil(2.5 * budget / each)));
  std::vector<std::string> args = {budgetOption("cpu", budget)};
  std::string expected;
  for (int i = 0; i < count; ++i) {
    const std::string name = "z" + std::to_string(i) + ".mp3";
    if (i > 0) {
      ASSERT_EQ(::link((cwd / "z0.mp3").c_str(), (cwd / name).c_str()), 0);
    }
    args.push_back(name);
    expected += banner(name) + report;
  }
  RunOptions options;
  options.timeoutSeconds = 120;
  const RunResult run = runTool(args, cwd.path(), options);
  EXPECT_EQ(run.err, "") << count << " files of " << each << " s each, budget " << budget;
  EXPECT_EQ(run.out, expected);
  EXPECT_EQ(run.status, 0);
}

// Each read of these files takes 400 ms: each alone is well within the
// budget, all five well over it.
TEST(PerFileBudgets, EachFileHasTheWholeWallBudgetHoweverLongTheFilesBeforeItTook) {
  TempDir cwd;
  std::vector<std::string> args = {"--wall-budget=1"};
  std::string expected;
  for (int i = 0; i < 5; ++i) {
    const std::string name = "slow" + std::to_string(i) + ".mp3";
    copyFixture("base.mp3", cwd, name);
    args.push_back(name);
    expected += banner(name) + baseMp3Report();
  }
  RunOptions options;
  options.environment = testing_support::ioFaultHook();
  options.environment.push_back("TAGPROBE_TEST_FAULT_SLOW_READ=slow");
  const RunResult run = runTool(args, cwd.path(), options);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, expected);
  EXPECT_EQ(run.status, 0);
}

// One reader reads both files, the second queued behind the first: the first
// is read in 200 ms, under the time after which a reader with no record
// gives up the files behind its own, so that the reader keeps the second,
// which takes 350 ms. Each is well within a budget of 500 ms from its own
// start; both together are over it, and the second fails if its time is
// counted from the first one's start.
TEST(PerFileBudgets, AFileQueuedInASharedReaderHasTheWholeWallBudgetFromItsOwnStart) {
  TempDir cwd;
  copyFixture("base.mp3", cwd, "brief.mp3");
  copyFixture("base.mp3", cwd, "long.mp3");
  RunOptions options =
      testing_support::withFaults({"TAGPROBE_TEST_FAULT_WAIT_READ=brief:200,long:350"});
  const RunResult run =
      runTool({"-j", "1", "--wall-budget=0.5", "brief.mp3", "long.mp3"}, cwd.path(), options);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, banner("brief.mp3") + baseMp3Report() + banner("long.mp3") + baseMp3Report());
  EXPECT_EQ(run.status, 0);
}

// A gigabyte of zeros, sparse on disk, keeps the library busy for minutes: a
// short budget ends it, and the files around it are reported.
TEST(PerFileBudgets, AShortCpuBudgetEndsAFileThatKeepsTheLibraryBusy) {
  if (testing_support::noWorkerMode()) GTEST_SKIP() << "a budget ends a file only in a worker";
  TempDir cwd;
  copyFixture("base.mp3", cwd, "before.mp3");
  copyFixture("base.mp3", cwd, "after.mp3");
  {
    const tagprobe::UniqueFd sparse(
        ::open((cwd / "sparse.mp3").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    ASSERT_EQ(::ftruncate(sparse.get(), 1LL << 30), 0);
  }
  // Well before the default budget of 10 s would end it.
  RunOptions options;
  options.timeoutSeconds = 8;
  const RunResult run =
      runTool({"--cpu-budget=0.5", "before.mp3", "sparse.mp3", "after.mp3"}, cwd.path(), options);
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.out, banner("before.mp3") + baseMp3Report() + banner("sparse.mp3") +
                         banner("after.mp3") + baseMp3Report());
  EXPECT_EQ(run.err, fileFailed("sparse.mp3", "gave up after 0.5 s of CPU time"));
  EXPECT_EQ(run.status, 1);
}

}  // namespace
