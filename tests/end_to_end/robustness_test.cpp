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

#include "common/unique_fd.h"
#include "support/expected_reports.h"
#include "support/hostile.h"
#include "support/support.h"

namespace {

using testing_support::banner;
using testing_support::copyFixture;
using testing_support::crashed;
using testing_support::fileFailed;
using testing_support::fixture;
using testing_support::readFile;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::runTool;
using testing_support::TempDir;
using testing_support::writeFile;

const std::string kGoodMp3Report = testing_support::baseMp3Report();

// What a hostile argument is made of, by its name: "good*.mp3" are copies of
// base.mp3, any name not listed is missing.
void makeArgument(const TempDir& cwd, const std::string& name) {
  const std::string path = cwd / name;
  if (name.rfind("good", 0) == 0 || name == "boom.crash") {
    copyFixture("base.mp3", cwd, name);
  } else if (name == "deep.m4a") {
    writeFile(path, testing_support::nestedMoovAtoms(200000));
  } else if (name == "chapters.mp3") {
    writeFile(path, testing_support::nestedChapterFrames(50000));
  } else if (name == "bomb.mp3") {
    writeFile(path, testing_support::decompressionBomb(readFile(fixture("base.mp3"))));
  } else if (name == "frames.mp3") {
    writeFile(path, testing_support::manySmallFrames(240U << 20, readFile(fixture("base.mp3"))));
  } else if (name == "sparse.mp3") {
    // A gigabyte of zeros, sparse on disk: the library searches it byte by
    // byte for a frame, for minutes.
    const tagprobe::UniqueFd sparse(::open(path.c_str(), O_WRONLY | O_CREAT, 0644));
    ASSERT_EQ(::ftruncate(sparse.get(), 1LL << 30), 0);
  }
}

struct HostileRun {
  const char* name;
  std::vector<std::string> args;
  std::string err;
  // Loads the hook that crashes the library on any file named *.crash, so the
  // case holds even on a TagLib that no longer overflows on the files above.
  bool crashHook = false;
  // Needs the memory cap, which is off in sanitized builds, whose shadow
  // memory needs more.
  bool needsMemoryCap = false;
  int timeoutSeconds = 20;
};

// The case's name, for the test's name in ctest.
void PrintTo(const HostileRun& run, std::ostream* os) { *os << run.name; }

const std::string kOutOfMemory = "out of memory";

const HostileRun kHostileRuns[] = {
    {"ACrashCostsOnlyTheReportOfTheFileInProgress",
     {"good.mp3", "deep.m4a", "chapters.mp3", "good.mp3"},
     crashed("deep.m4a") + crashed("chapters.mp3")},
    {"ACrashAsTheOnlyArgument", {"deep.m4a"}, crashed("deep.m4a")},
    {"ACrashFirst", {"deep.m4a", "good.mp3"}, crashed("deep.m4a")},
    {"ACrashLast", {"good.mp3", "chapters.mp3"}, crashed("chapters.mp3")},
    {"CrashesAroundAMissingFile",
     {"deep.m4a", "missing.mp3", "deep.m4a"},
     crashed("deep.m4a") + fileFailed("missing.mp3", "No such file or directory") +
         crashed("deep.m4a")},
    {"ACrashIsIsolatedWhateverFaultsTheLibraryHas",
     {"good.mp3", "boom.crash", "boom.crash", "good.mp3"},
     crashed("boom.crash") + crashed("boom.crash"),
     true},
    {"AFailingArgumentCostsOnlyItsOwnReport",
     {"good.mp3", "missing.mp3", "good.mp3"},
     fileFailed("missing.mp3", "No such file or directory")},
    {"AFileThatExhaustsMemoryFailsAlone",
     {"bomb.mp3", "good.mp3"},
     fileFailed("bomb.mp3", kOutOfMemory),
     false,
     true,
     120},
    // The library keeps what it took for the frames of the failed parse: the
    // files after it must not pay for that.
    {"AfterRunningOutOfMemoryTheNextFileStartsInAFreshWorker",
     {"frames.mp3", "good0.mp3", "good1.mp3", "good2.mp3", "good3.mp3", "good4.mp3", "good5.mp3",
      "good6.mp3"},
     fileFailed("frames.mp3", kOutOfMemory),
     false,
     true,
     120},
    {"AFileThatKeepsTheLibraryBusyGetsItsCpuBudget",
     {"sparse.mp3", "good.mp3"},
     fileFailed("sparse.mp3", "gave up after 10 s of CPU time"),
     false,
     false,
     120},
};

// Each hostile or missing argument gets its banner alone and its diagnostic;
// every good file around it gets its whole report, and the run fails.
class HostileThenGood : public ::testing::TestWithParam<HostileRun> {};

TEST_P(HostileThenGood, CostsOnlyTheHostileFilesOwnReport) {
  const HostileRun& c = GetParam();
  // A crash, or a budget that kills, costs only the file in progress only
  // when a worker reads it.
  if (testing_support::noWorkerMode() && (c.err.find("crashed (") != std::string::npos ||
                                          c.err.find("gave up after") != std::string::npos)) {
    GTEST_SKIP() << "a crash or a budget costs only its own file only in a worker";
  }
#ifdef TAGPROBE_SANITIZED
  if (c.needsMemoryCap) GTEST_SKIP() << "no memory cap in a sanitized build";
#endif
  TempDir cwd;
  std::string out;
  for (const std::string& arg : c.args) {
    if (!testing_support::exists(cwd / arg)) makeArgument(cwd, arg);
    out += banner(arg) + (arg.rfind("good", 0) == 0 ? kGoodMp3Report : "");
  }
  RunOptions options;
  if (c.crashHook) options.environment = testing_support::crashHook();
  options.timeoutSeconds = c.timeoutSeconds;
  const RunResult run = runTool(c.args, cwd.path(), options);
  EXPECT_EQ(run.out, out);
  EXPECT_EQ(run.err, c.err);
  EXPECT_EQ(run.status, 1);
}

INSTANTIATE_TEST_SUITE_P(Robustness, HostileThenGood, ::testing::ValuesIn(kHostileRuns),
                         [](const auto& test) { return std::string(test.param.name); });

// AsUser: cases that only an unprivileged user can see; scripts/test runs
// this suite again as one when the tests run as root.
// A real process limit, as `prlimit --nproc=0` sets it: no sandboxed reader
// starts, so no file is read, each says why, and the option that reads them
// in the tool itself is named once; given it, every file is read.
TEST(Robustness, AsUserWithoutRoomForAWorkerNoFileIsReadUnlessAsked) {
  if (::geteuid() == 0) GTEST_SKIP() << "the process limit does not bind root";
  TempDir cwd;
  copyFixture("base.mp3", cwd, "good.mp3");
  RunOptions options;
  options.processLimit = 0;
  const RunResult run = runTool({"good.mp3", "missing.mp3"}, cwd.path(), options);
  EXPECT_EQ(run.out, banner("good.mp3") + banner("missing.mp3"));
  const std::string notRead =
      "not read: no sandboxed reader could start (Resource temporarily unavailable)";
  EXPECT_EQ(run.err, testing_support::kNoWorkerWarning + fileFailed("good.mp3", notRead) +
                         fileFailed("missing.mp3", notRead));
  EXPECT_EQ(run.status, 1);
  const RunResult asked =
      runTool({"--isolation=none", "good.mp3", "missing.mp3"}, cwd.path(), options);
  EXPECT_EQ(asked.out, banner("good.mp3") + kGoodMp3Report + banner("missing.mp3"));
  EXPECT_EQ(asked.err, fileFailed("missing.mp3", "No such file or directory"));
  EXPECT_EQ(asked.status, 1);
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
  // Checked, at each level, every damaged file still costs only its own
  // report: no walk or decoder leaves the reader's sandbox, crashes or hangs.
  for (const char* check : {"--check", "--check=full"}) {
    std::vector<std::string> arguments = {"-j4", check};
    arguments.insert(arguments.end(), names.begin(), names.end());
    const RunResult checked = runTool(arguments, cwd.path(), options);
    ASSERT_FALSE(checked.timedOut) << check;
    EXPECT_EQ(checked.out, run.out) << check;
    EXPECT_EQ(checked.status, 1) << check;
    EXPECT_EQ(checked.err.find("crashed"), std::string::npos) << check << checked.err;
    EXPECT_EQ(checked.err.find("worker"), std::string::npos) << check << checked.err;
  }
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
