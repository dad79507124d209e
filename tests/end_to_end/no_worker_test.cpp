// Runs without a worker process, as on a host at its process limit (played by
// tests/no_worker_hook.cpp). Unless asked, the tool reads nothing then: each
// file fails for it, and the one option that reads them is named once. With
// --isolation=none it reads every file in its own process, confined to write
// nothing but its report, and must still report them all, as a run with
// workers does.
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

// The files, read in this process: the option first, as a user would put it.
std::vector<std::string> readHere(std::vector<std::string> args) {
  args.insert(args.begin(), "--isolation=none");
  return args;
}

const char kNotRead[] =
    "not read: no sandboxed reader could start (Resource temporarily unavailable)";

// The hook really takes the worker away, and the tool fails closed: no file
// is read in its own process unless asked, each says why it was not, the
// option is named once, and the exit status says the run failed. A walk and
// a list go on to their last entry all the same.
TEST(NoWorker, WithoutAReaderAndWithoutTheOptionNoFileIsRead) {
  TempDir cwd;
  copyFixture("base.mp3", cwd, "good.mp3");
  copyFixture("tagged.m4a", cwd, "song.m4a");
  ASSERT_EQ(::mkdir((cwd / "walked").c_str(), 0755), 0);
  copyFixture("base.mp3", cwd, "walked/a.mp3");
  copyFixture("base.mp3", cwd, "walked/b.mp3");
  writeFile(cwd / "list", std::string("good.mp3") + '\0' + "song.m4a");
  // A folder is not listed either: it is one diagnostic, with no banner,
  // as a folder that cannot be walked is.
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> files;
    std::vector<std::string> folders;
  } cases[] = {
      {{"good.mp3", "missing.mp3", "song.m4a"}, {"good.mp3", "missing.mp3", "song.m4a"}, {}},
      {{"-r", "walked"}, {}, {"walked"}},
      {{"--files0-from=list"}, {"good.mp3", "song.m4a"}, {}},
  };
  for (const auto& c : cases) {
    // The isolation of every run, said: the no-worker mode of the tests
    // would read the files in the tool itself otherwise.
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "--isolation=share");
    const RunResult run = runTool(args, cwd.path(), withoutAWorker());
    std::string out, err = kNoWorkerWarning;
    for (const std::string& file : c.files) {
      out += banner(file);
      err += fileFailed(file, kNotRead);
    }
    for (const std::string& folder : c.folders) err += fileFailed(folder, kNotRead);
    EXPECT_EQ(run.out, out) << c.args.front();
    EXPECT_EQ(run.err, err) << c.args.front();
    EXPECT_EQ(run.status, 1) << c.args.front();
  }
  // Nothing was written: no cover of song.m4a.
  EXPECT_EQ(cwd.list(), (std::vector<std::string>{"good.mp3", "list", "song.m4a", "walked"}));
}

// Asked for, the files are read here: every one reported, no warning, and
// no cover or picture written, which the option refuses on the command line.
TEST(NoWorker, UnderTheOptionEveryFileIsReadHereAndNothingWritten) {
  TempDir cwd;
  copyFixture("base.mp3", cwd, "good.mp3");
  copyFixture("base.m4a", cwd, "song.m4a");
  const RunResult run =
      runTool(readHere({"good.mp3", "missing.mp3", "song.m4a"}), cwd.path(), withoutAWorker());
  EXPECT_EQ(run.out, banner("good.mp3") + baseMp3Report() + banner("missing.mp3") +
                         banner("song.m4a") + testing_support::baseM4aReport(false));
  EXPECT_EQ(run.err, fileFailed("missing.mp3", "No such file or directory"));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(cwd.list(), (std::vector<std::string>{"good.mp3", "song.m4a"}));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--isolation=none", "--covers", "song.m4a"},
        std::vector<std::string>{"--isolation=none", "--covers=.", "song.m4a"},
        std::vector<std::string>{"--isolation=none", "--pictures=.", "song.m4a"}}) {
    const RunResult refused = runTool(args, cwd.path());
    EXPECT_EQ(refused.out, "") << args[1];
    EXPECT_EQ(refused.err,
              "tagprobe: --isolation=none writes no file: it takes no --covers or --pictures\n"
              "Try 'tagprobe --help' for more information.\n")
        << args[1];
    EXPECT_EQ(refused.status, 2) << args[1];
  }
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
  const RunResult run = runTool(readHere({"-r", "first", "second"}), cwd.path(), withoutAWorker());
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.out, expected);
  EXPECT_EQ(run.err, "");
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
  const RunResult run =
      runTool(readHere({"--progress", "--files0-from=list"}), cwd.path(), options);
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.out, expected);
  EXPECT_NE(run.err.find(" files, "), std::string::npos) << run.err.substr(0, 200);
  EXPECT_EQ(run.status, 0);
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
  const RunResult run = runTool(readHere(args), cwd.path(), options);
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.out, expected);
  EXPECT_EQ(run.err, fileFailed("bomb.mp3", "out of memory"));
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
  const RunResult run = runTool(readHere({"--files0-from=-"}), cwd.path(), options);
  EXPECT_EQ(late, "");
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(readFile(control / "out"), expected);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
}

}  // namespace
