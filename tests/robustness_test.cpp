// Files that crash, exhaust or confuse the metadata library: each must cost
// only its own report, and every run must end.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "expected_reports.h"
#include "hostile.h"
#include "support.h"
#include "unique_fd.h"

namespace {

using testing_support::banner;
using testing_support::copyFixture;
using testing_support::crashed;
using testing_support::fixture;
using testing_support::readFile;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::runTool;
using testing_support::TempDir;
using testing_support::writeFile;

const std::string kGoodMp3Report = testing_support::baseMp3Report();

class Hostile : public ::testing::Test {
 protected:
  void SetUp() override {
    copyFixture("base.mp3", cwd, "good.mp3");
    writeFile(cwd / "deep.m4a", testing_support::nestedMoovAtoms(200000));
    writeFile(cwd / "chapters.mp3", testing_support::nestedChapterFrames(50000));
  }
  TempDir cwd;
};

TEST_F(Hostile, ACrashCostsOnlyTheReportOfTheFileInProgress) {
  const RunResult run = runTool({"good.mp3", "deep.m4a", "chapters.mp3", "good.mp3"}, cwd.path());
  EXPECT_EQ(run.out, banner("good.mp3") + kGoodMp3Report + banner("deep.m4a") +
                         banner("chapters.mp3") + banner("good.mp3") + kGoodMp3Report);
  EXPECT_EQ(run.err, crashed("deep.m4a") + crashed("chapters.mp3"));
  EXPECT_EQ(run.status, 1);
}

TEST_F(Hostile, CrashesAtEitherEndOfTheArguments) {
  const struct {
    std::vector<std::string> args;
    std::string out, err;
  } cases[] = {
      {{"deep.m4a"}, banner("deep.m4a"), crashed("deep.m4a")},
      {{"deep.m4a", "good.mp3"},
       banner("deep.m4a") + banner("good.mp3") + kGoodMp3Report,
       crashed("deep.m4a")},
      {{"good.mp3", "chapters.mp3"},
       banner("good.mp3") + kGoodMp3Report + banner("chapters.mp3"),
       crashed("chapters.mp3")},
      {{"deep.m4a", "missing.mp3", "deep.m4a"},
       banner("deep.m4a") + banner("missing.mp3") + banner("deep.m4a"),
       crashed("deep.m4a") + "tagprobe: \"missing.mp3\": No such file or directory\n" +
           crashed("deep.m4a")},
  };
  for (const auto& c : cases) {
    const RunResult run = runTool(c.args, cwd.path());
    EXPECT_EQ(run.out, c.out) << c.args.front();
    EXPECT_EQ(run.err, c.err) << c.args.front();
    EXPECT_EQ(run.status, 1) << c.args.front();
  }
}

TEST(Robustness, ACrashInTheLibraryIsIsolatedWhateverFaultsTheLibraryHas) {
  // The preloaded hook crashes inside the library's file type detection, so
  // this holds even on a TagLib that no longer overflows on the files above.
  TempDir cwd;
  copyFixture("base.mp3", cwd, "good.mp3");
  copyFixture("base.mp3", cwd, "boom.crash");
  RunOptions options;
  options.environment = testing_support::crashHook();
  const RunResult run =
      runTool({"good.mp3", "boom.crash", "boom.crash", "good.mp3"}, cwd.path(), options);
  EXPECT_EQ(run.out, banner("good.mp3") + kGoodMp3Report + banner("boom.crash") +
                         banner("boom.crash") + banner("good.mp3") + kGoodMp3Report);
  EXPECT_EQ(run.err, crashed("boom.crash") + crashed("boom.crash"));
  EXPECT_EQ(run.status, 1);
}

// AsUser: cases that only an unprivileged user can see; scripts/test runs
// this suite again as one when the tests run as root.
TEST(AsUser, WithoutRoomForAWorkerTheFilesAreStillReported) {
  if (::geteuid() == 0) GTEST_SKIP() << "the process limit does not bind root";
  TempDir cwd;
  copyFixture("base.mp3", cwd, "good.mp3");
  RunOptions options;
  options.processLimit = 0;
  const RunResult run = runTool({"good.mp3", "missing.mp3"}, cwd.path(), options);
  EXPECT_EQ(run.out, banner("good.mp3") + kGoodMp3Report + banner("missing.mp3"));
  EXPECT_EQ(run.err,
            "tagprobe: crash isolation is off: cannot start a worker process: Resource "
            "temporarily unavailable\n"
            "tagprobe: \"missing.mp3\": No such file or directory\n");
  EXPECT_EQ(run.status, 1);
}

TEST(Robustness, AReaderThatGoesAwayEndsTheRunQuietly) {
  // As in `tagprobe *.mp3 | head -c 64`: the tool dies of SIGPIPE like any filter.
  RunOptions options;
  options.stdoutToPipe = true;
  options.readAtMost = 64;
  const RunResult run = runTool(std::vector<std::string>(2000, fixture("base.mp3")), "/", options);
  EXPECT_EQ(run.out.size(), 64U);
  EXPECT_EQ(run.signal, SIGPIPE) << "exit status " << run.status;
  EXPECT_EQ(run.err, "");
}

#ifndef TAGPROBE_SANITIZED
// The memory cap is off in sanitized builds, whose shadow memory needs more.
TEST(Robustness, AFileThatExhaustsMemoryFailsAloneAndTheRunGoesOn) {
  TempDir cwd;
  writeFile(cwd / "bomb.mp3", testing_support::decompressionBomb(readFile(fixture("base.mp3"))));
  copyFixture("base.mp3", cwd, "good.mp3");
  RunOptions options;
  options.timeoutSeconds = 120;
  const RunResult run = runTool({"bomb.mp3", "good.mp3"}, cwd.path(), options);
  EXPECT_EQ(run.err, "tagprobe: \"bomb.mp3\": out of memory\n");
  EXPECT_EQ(run.out, banner("bomb.mp3") + banner("good.mp3") + kGoodMp3Report);
  EXPECT_EQ(run.status, 1);
}

TEST(Robustness, AfterRunningOutOfMemoryTheNextFileStartsInAFreshWorker) {
  // The library keeps what it took for the frames of the failed parse: the
  // files after it must not pay for that.
  TempDir cwd;
  writeFile(cwd / "frames.mp3",
            testing_support::manySmallFrames(240U << 20, readFile(fixture("base.mp3"))));
  std::vector<std::string> args{"frames.mp3"};
  std::string report = banner("frames.mp3");
  for (int i = 0; i < 7; ++i) {
    args.push_back(copyFixture("base.mp3", cwd, "good" + std::to_string(i) + ".mp3"));
    report += banner(args.back()) + kGoodMp3Report;
  }
  RunOptions options;
  options.timeoutSeconds = 120;
  const RunResult run = runTool(args, cwd.path(), options);
  EXPECT_EQ(run.err, "tagprobe: \"frames.mp3\": out of memory\n");
  EXPECT_EQ(run.out, report);
  EXPECT_EQ(run.status, 1);
}
#endif

TEST(Robustness, AFileThatKeepsTheLibraryBusyGetsItsCpuBudgetAndTheRunGoesOn) {
  // A gigabyte of zeros named .mp3, sparse on disk: the library searches it
  // byte by byte for a frame, for minutes.
  TempDir cwd;
  {
    const tagprobe::UniqueFd sparse(::open((cwd / "sparse.mp3").c_str(), O_WRONLY | O_CREAT, 0644));
    ASSERT_EQ(::ftruncate(sparse.get(), 1LL << 30), 0);
  }
  copyFixture("base.mp3", cwd, "good.mp3");
  RunOptions options;
  options.timeoutSeconds = 120;
  const RunResult run = runTool({"sparse.mp3", "good.mp3"}, cwd.path(), options);
  EXPECT_EQ(run.err, "tagprobe: \"sparse.mp3\": gave up after 10 s of CPU time\n");
  EXPECT_EQ(run.out, banner("sparse.mp3") + banner("good.mp3") + kGoodMp3Report);
  EXPECT_EQ(run.status, 1);
}

// Damaged copies of every fixture, and for every media extension an empty
// file, random bytes, a folder and a FIFO.
std::vector<std::string> makeDamagedFiles(const TempDir& dir) {
  std::mt19937 random(20261220);
  std::vector<std::string> names;
  for (const char* name : testing_support::kMediaFixtures) {
    for (const auto& copy :
         testing_support::damagedCopies(name, readFile(fixture(name)), 40, random)) {
      names.push_back(copy.name);
      writeFile(dir / copy.name, copy.bytes);
    }
  }
  for (const char* ext : testing_support::kMediaExtensions) {
    names.push_back(std::string("empty.") + ext);
    writeFile(dir / names.back(), "");
    names.push_back(std::string("garbage.") + ext);
    std::string garbage(3000, '\0');
    for (char& byte : garbage) byte = static_cast<char>(random() % 256);
    writeFile(dir / names.back(), garbage);
    names.push_back(std::string("folder.") + ext);
    ::mkdir((dir / names.back()).c_str(), 0755);
    names.push_back(std::string("fifo.") + ext);
    ::mkfifo((dir / names.back()).c_str(), 0644);
  }
  return names;
}

TEST(Robustness, DamagedFilesAndOddArgumentsAllGetTheirBannerAndTheRunEnds) {
  TempDir cwd;
  const std::vector<std::string> names = makeDamagedFiles(cwd);
  RunOptions options;
  options.timeoutSeconds = 60;
  const RunResult run = runTool(names, cwd.path(), options);
  ASSERT_FALSE(run.timedOut);
  EXPECT_TRUE(run.status == 0 || run.status == 1) << run.status << " signal " << run.signal;
  std::size_t at = 0;
  for (const std::string& name : names) {
    const std::size_t found = run.out.find(banner(name), at);
    ASSERT_NE(found, std::string::npos) << "no banner for " << name << " in order";
    at = found + 1;
  }
  // Folders and FIFOs fail, with one diagnostic line each; nothing else is said.
  std::size_t lines = 0;
  for (std::size_t start = 0; start < run.err.size(); ++lines) {
    const std::size_t end = run.err.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(run.err.compare(start, 11, "tagprobe: \""), 0) << run.err.substr(start, end - start);
    start = end + 1;
  }
  EXPECT_GE(lines, 2 * std::size(testing_support::kMediaExtensions));
}

}  // namespace
