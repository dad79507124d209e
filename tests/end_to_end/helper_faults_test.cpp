// The tool's own helpers failing under it: a zygote or an opener killed,
// stopped or starved of threads, forks or descriptors. Each costs at most the
// files in its hands, which are read again, and the run goes on with a
// replacement in about the time of a clean run. The test finds a helper by
// the first argument it was started with, and faults it with a signal, a
// limit or the I/O fault hook.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/processes.h"
#include "support/support.h"

namespace {

using Clock = std::chrono::steady_clock;
using testing_support::childrenOf;
using testing_support::copyFixture;
using testing_support::descriptorsOf;
using testing_support::helpersOf;
using testing_support::ProcessState;
using testing_support::readFile;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::runTool;
using testing_support::TempDir;

// COUNT files in CWD, and the arguments that name them after OPTIONS.
std::vector<std::string> corpus(const TempDir& cwd, int count,
                                const std::vector<std::string>& options) {
  std::vector<std::string> args = options;
  for (int k = 0; k < count; ++k) {
    char name[16];
    std::snprintf(name, sizeof name, "s%03d.mp3", k);
    copyFixture("tagged.mp3", cwd, name);
    args.emplace_back(name);
  }
  return args;
}

// The report a run of ARGS makes with nothing faulted, one reader at a time.
std::string cleanReport(std::vector<std::string> args, const TempDir& cwd) {
  args.insert(args.begin(), "-j1");
  const RunResult plain = runTool(args, cwd.path());
  EXPECT_EQ(plain.status, 0) << plain.err;
  return plain.out;
}

// How many banners the output at PATH holds so far.
std::size_t bannersIn(const std::string& path) {
  const std::string now = readFile(path);
  std::size_t seen = 0;
  for (std::size_t at = now.find("********************"); at != std::string::npos;
       at = now.find("\n********************", at + 1)) {
    ++seen;
  }
  return seen;
}

// Waits up to twenty seconds for WANTED() to hold, looking every millisecond.
template <typename Wanted>
bool waitFor(Wanted wanted) {
  const auto giveUp = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < giveUp) {
    if (wanted()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// The one helper of ROLE of the tool PID, once there is one.
pid_t helperOf(pid_t tool, const std::string& role) {
  pid_t found = -1;
  waitFor([&] {
    const std::vector<ProcessState> helpers = helpersOf(tool, role);
    if (!helpers.empty()) found = helpers.front().pid;
    return found > 0;
  });
  return found;
}

// Whether process PID holds one of the corpus's files open.
bool holdsAFile(pid_t pid) {
  for (const auto& [fd, name] : descriptorsOf(pid)) {
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".mp3") == 0) return true;
  }
  return false;
}

// Runs the tool on ARGS's options with the files of ARGS as a list on its
// standard input, a FIFO: the first FIRST files, then, once their banners
// are out (or at once, without AFTER_THEIR_BANNERS), FAULT(the tool's pid)
// and the rest, so that the fault lands in
// the middle of the run whatever the machine's speed. FAULT says whether it
// was made. The report is taken from a file.
struct ListRun {
  RunResult run;
  std::string out;
  bool faulted = false;
};
ListRun runWithFaultMidList(const TempDir& cwd, const std::vector<std::string>& args,
                            std::size_t first, const std::function<bool(pid_t)>& fault,
                            RunOptions options = {}, bool afterTheirBanners = true) {
  TempDir capture;
  std::vector<std::string> flags, names;
  for (const std::string& arg : args) (arg[0] == '-' ? flags : names).push_back(arg);
  flags.emplace_back("--files0-from=-");
  const std::string fifo = capture / "list";
  EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Read-write, so that the tool's end opens at once; closed, it is the end
  // of the list.
  int list = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  EXPECT_GE(list, 0);
  options.stdinPath = fifo;
  options.stdoutPath = capture / "out";
  if (options.timeoutSeconds < 60) options.timeoutSeconds = 60;
  ListRun result;
  const auto send = [&](std::size_t from, std::size_t to) {
    std::string entries;
    for (std::size_t k = from; k < to; ++k) entries += names[k] + '\0';
    return ::write(list, entries.data(), entries.size()) == static_cast<ssize_t>(entries.size());
  };
  options.whileRunning = [&](pid_t pid) {
    if (send(0, first) &&
        (!afterTheirBanners || waitFor([&] { return bannersIn(capture / "out") >= first; }))) {
      result.faulted = fault(pid);
    }
    send(first, names.size());
    ::close(list);
    list = -1;
  };
  result.run = runTool(flags, cwd.path(), options);
  if (list >= 0) ::close(list);
  result.out = readFile(capture / "out");
  return result;
}

// The zygote is killed while four readers or more are each on a slow file:
// their files are read again by fresh readers, with no wait for the ends of
// the readers that died with it, which it is no one's to tell now.
TEST(HelperFaults, AZygoteKilledMidRunCostsNoFileAndNoWaitPerReader) {
  if (testing_support::noWorkerMode()) GTEST_SKIP() << "zygotes are worker processes";
  TempDir cwd;
  const std::vector<std::string> args = corpus(cwd, 32, {"--no-covers", "-j8"});
  const std::string plain = cleanReport(args, cwd);
  RunOptions options = testing_support::withFaults({"TAGPROBE_TEST_FAULT_SLOW_READ=.mp3"});
  options.timeoutSeconds = 60;
  const auto cleanStart = Clock::now();
  const RunResult slow = runTool(args, cwd.path(), options);
  const auto clean = Clock::now() - cleanStart;
  ASSERT_EQ(slow.out, plain);

  bool allReading = false;
  std::size_t mostReading = 0;
  options.whileRunning = [&](pid_t pid) {
    std::vector<ProcessState> zygotes;
    allReading = waitFor([&] {
      zygotes = helpersOf(pid, "zygote");
      std::size_t reading = 0;
      for (const ProcessState& zygote : zygotes) {
        for (const ProcessState& reader : childrenOf(zygote.pid)) reading += holdsAFile(reader.pid);
      }
      mostReading = std::max(mostReading, reading);
      return reading >= 4;
    });
    if (allReading) {
      for (const ProcessState& zygote : zygotes) ::kill(zygote.pid, SIGKILL);
    }
  };
  const auto start = Clock::now();
  const RunResult run = runTool(args, cwd.path(), options);
  const auto faulted = Clock::now() - start;
  ASSERT_TRUE(allReading) << "no moment with four readers on a file, " << mostReading << " at most";
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, plain);
  // The files the kill cost are read again, in a file's time; a second's
  // wait for each dead reader's end made three or more seconds more.
  EXPECT_LT(faulted, clean + std::chrono::seconds(2))
      << std::chrono::duration_cast<std::chrono::milliseconds>(faulted - clean).count()
      << " ms more than without the kill";
}

// A zygote killed before it has forked a single reader is replaced like one
// killed later: the run is whole, and no file is read in the tool itself.
// The zygote starts with the first file given; held still on sight, it is
// asked for a reader it never forks, and then killed.
TEST(HelperFaults, AZygoteKilledAsItStartsIsReplaced) {
  if (testing_support::noWorkerMode()) GTEST_SKIP() << "zygotes are worker processes";
  TempDir cwd;
  // One reader: no other place to start one in.
  const std::vector<std::string> args = corpus(cwd, 10, {"--no-covers", "-j1"});
  const std::string plain = cleanReport(args, cwd);
  bool beforeAnyReader = false;
  const ListRun list = runWithFaultMidList(
      cwd, args, 1,
      [&](pid_t pid) {
        pid_t zygote = -1;
        waitFor([&] {
          const std::vector<ProcessState> zygotes = helpersOf(pid, "zygote");
          if (!zygotes.empty()) zygote = zygotes.front().pid;
          return zygote > 0;
        });
        if (zygote <= 0 || ::kill(zygote, SIGSTOP) != 0) return false;
        beforeAnyReader = childrenOf(zygote).empty();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return ::kill(zygote, SIGKILL) == 0;
      },
      {}, false);
  ASSERT_TRUE(list.faulted);
  if (!beforeAnyReader) GTEST_SKIP() << "the zygote forked a reader before it could be held still";
  EXPECT_EQ(list.run.err, "");
  EXPECT_EQ(list.run.status, 0);
  EXPECT_EQ(list.out, plain);
}

// A helper stopped for good mid-run is replaced, and costs no file: the
// opener, whose files are asked of a new one within a second or so and none
// waits out its wall-clock budget; a zygote while a reader per file needs
// forks all the time, with isolation on to the last file.
TEST(HelperFaults, AStoppedHelperIsReplacedAndCostsNoFile) {
  if (testing_support::noWorkerMode()) GTEST_SKIP() << "the helpers are worker processes";
  const struct {
    const char* role;
    int files;
    std::vector<std::string> options;
    int faultAfter;
  } cases[] = {
      {"opener", 300, {"--no-covers", "-j4", "--wall-budget=2"}, 20},
      {"zygote", 60, {"--no-covers", "-j2", "--isolation=file"}, 10},
  };
  for (const auto& c : cases) {
    TempDir cwd;
    const std::vector<std::string> args = corpus(cwd, c.files, c.options);
    const std::string plain = cleanReport(args, cwd);
    const std::string role = c.role;
    const ListRun list = runWithFaultMidList(cwd, args, c.faultAfter, [&role](pid_t pid) {
      const pid_t helper = helperOf(pid, role);
      return helper > 0 && ::kill(helper, SIGSTOP) == 0;
    });
    ASSERT_TRUE(list.faulted) << role;
    EXPECT_FALSE(list.run.timedOut) << role;
    EXPECT_EQ(list.run.err, "") << role;
    EXPECT_EQ(list.run.status, 0) << role;
    EXPECT_EQ(list.out, plain) << role;
  }
}

// An opener that can start no thread (a small limit on processes) opens the
// files itself, one at a time.
TEST(HelperFaults, AnOpenerWithoutThreadsOpensTheFilesItself) {
  if (testing_support::noWorkerMode()) GTEST_SKIP() << "the opener is a worker process";
  TempDir cwd;
  const std::vector<std::string> args = corpus(cwd, 30, {"--no-covers", "-j4"});
  const std::string plain = cleanReport(args, cwd);
  RunOptions options = testing_support::withFaults({"TAGPROBE_TEST_FAULT_NO_THREADS=opener"});
  const RunResult run = runTool(args, cwd.path(), options);
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, plain);
}

// A zygote that can fork no reader, in every mode of sharing them (a small
// limit on processes): the run says so once with the cause, reads no file
// outside a sandbox, and ends at once rather than waiting on readers.
TEST(HelperFaults, AZygoteThatCanForkNoReaderFailsClosedAtOnce) {
  if (testing_support::noWorkerMode()) GTEST_SKIP() << "zygotes are worker processes";
  TempDir cwd;
  for (const char* isolation : {"--isolation=share", "--isolation=file"}) {
    const std::vector<std::string> args = corpus(cwd, 20, {"--no-covers", "-j4", isolation});
    std::string err =
        "tagprobe: no sandboxed reader could start: Resource temporarily unavailable; "
        "--isolation=none reads the files in this process instead\n";
    std::string out;
    for (std::size_t k = 3; k < args.size(); ++k) {
      out += "******************** \"" + args[k] + "\" ********************\n";
      err += "tagprobe: \"" + args[k] +
             "\": not read: no sandboxed reader could start (Resource temporarily unavailable)\n";
    }
    RunOptions options = testing_support::withFaults({"TAGPROBE_TEST_FAULT_NO_FORKS=zygote"});
    const RunResult run = runTool(args, cwd.path(), options);
    EXPECT_FALSE(run.timedOut) << isolation;
    EXPECT_EQ(run.out, out) << isolation;
    EXPECT_EQ(run.err, err) << isolation;
    EXPECT_EQ(run.status, 1) << isolation;
  }
}

// The zygote's descriptors run out mid-run (its limit lowered to 8): it can
// fork no reader, and is replaced by one that can.
TEST(HelperFaults, AZygoteOutOfDescriptorsIsReplaced) {
  if (testing_support::noWorkerMode()) GTEST_SKIP() << "zygotes are worker processes";
  TempDir cwd;
  const std::vector<std::string> args = corpus(cwd, 60, {"--no-covers", "-j2", "--isolation=file"});
  const std::string plain = cleanReport(args, cwd);
  const ListRun list = runWithFaultMidList(cwd, args, 10, [](pid_t pid) {
    const pid_t zygote = helperOf(pid, "zygote");
    const rlimit eight = {8, 8};
    return zygote > 0 && ::prlimit(zygote, RLIMIT_NOFILE, &eight, nullptr) == 0;
  });
  ASSERT_TRUE(list.faulted);
  EXPECT_FALSE(list.run.timedOut);
  EXPECT_EQ(list.run.err, "");
  EXPECT_EQ(list.run.status, 0);
  EXPECT_EQ(list.out, plain);
}

// The tool's own descriptors run out mid-run (its limit lowered to 32, below
// what it sized its window for): it holds fewer files at once, and blames
// none for the descriptors that did not arrive.
TEST(HelperFaults, TheToolOutOfDescriptorsHoldsFewerFilesAndBlamesNone) {
  if (testing_support::noWorkerMode()) GTEST_SKIP() << "descriptors in flight are a pool's";
  TempDir cwd;
  const std::vector<std::string> args = corpus(cwd, 300, {"--no-covers", "-j4"});
  const std::string plain = cleanReport(args, cwd);
  const ListRun list = runWithFaultMidList(cwd, args, 20, [](pid_t pid) {
    const rlimit few = {32, 32};
    return ::prlimit(pid, RLIMIT_NOFILE, &few, nullptr) == 0;
  });
  ASSERT_TRUE(list.faulted);
  EXPECT_FALSE(list.run.timedOut);
  EXPECT_EQ(list.run.err, "");
  EXPECT_EQ(list.run.status, 0);
  EXPECT_EQ(list.out, plain);
}

}  // namespace
