// Files on a share that stops answering or fails, through a real FUSE file
// system (tests/stall_fs.cpp): each costs only its own report, and the run
// always ends. Skipped where FUSE is not to be had.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/expected_reports.h"
#include "support/media_edit.h"
#include "support/support.h"

namespace {

using testing_support::banner;
using testing_support::copyFixture;
using testing_support::readFile;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::runTool;
using testing_support::TempDir;

const std::string kGoodMp3Report = testing_support::baseMp3Report();

// Runs PROGRAM with ARGS and waits for it; true when it exits with 0.
bool runQuietly(const std::vector<std::string>& args) {
  std::vector<std::string> strings = args;
  std::vector<char*> argv;
  for (auto& arg : strings) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// stall_fs mounted over a folder of copies of base.mp3 for as long as the
// object lives. Whatever happens to the test, it goes with its mount: the file
// system dies with the test process, FUSE unmounts what it leaves, and the
// destructor kills it and detaches the mount itself.
class StallFs {
 public:
  explicit StallFs(const std::vector<std::string>& names) {
    for (const std::string& name : names) copyFixture("base.mp3", source_, name);
  }
  StallFs(const StallFs&) = delete;
  StallFs& operator=(const StallFs&) = delete;
  ~StallFs() {
    if (pid_ > 0) {
      // Killed, its device closes and every request still waiting fails, so
      // that a worker stuck in one can die.
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    if (mounted_ && ::umount2(mountPoint().c_str(), MNT_DETACH) != 0 && errno == EPERM) {
      runQuietly({"fusermount3", "-u", "-z", mountPoint()});
    }
  }

  // Mounts it; an empty string when it is up, or why it could not be.
  std::string mount(const std::string& options = "") {
#ifndef STALL_FS_BINARY
    (void)options;
    return "stall_fs was not built (libfuse3-dev missing)";
#else
    const int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fuse < 0) return std::string("/dev/fuse cannot be opened: ") + std::strerror(errno);
    ::close(fuse);
    ::mkdir(mountPoint().c_str(), 0755);
    struct stat parent = {};
    if (::stat(root_.path().c_str(), &parent) != 0) return "no mount root";

    std::vector<std::string> strings = {STALL_FS_BINARY, source_.path(), mountPoint(), "-o",
                                        "auto_unmount" + (options.empty() ? "" : "," + options)};
    std::vector<char*> argv;
    for (auto& arg : strings) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const std::string log = root_ / "stall_fs.log";
    const pid_t parentPid = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) return "fork failed";
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parentPid) ::_exit(1);
      const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(out, 1);
      ::dup2(out, 2);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    mounted_ = true;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < giveUp) {
      struct stat point = {};
      if (::stat(mountPoint().c_str(), &point) == 0 && point.st_dev != parent.st_dev) return "";
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return "mounting failed: " + readFile(log);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "the mount did not come up: " + readFile(log);
#endif
  }

  // Before mount(): a link NAME to TARGET in the share, and a folder NAME of
  // copies of base.mp3 named FILES.
  void addLink(const std::string& name, const std::string& target) {
    EXPECT_EQ(::symlink(target.c_str(), (source_ / name).c_str()), 0) << name;
  }
  void addFolder(const std::string& name, const std::vector<std::string>& files) {
    ::mkdir((source_ / name).c_str(), 0755);
    for (const std::string& file : files) copyFixture("base.mp3", source_, name + "/" + file);
  }

  // The folder the share is mounted in, at "mnt".
  const std::string& root() const { return root_.path(); }
  std::string mountPoint() const { return root_ / "mnt"; }
  std::string operator/(const std::string& name) const { return mountPoint() + "/" + name; }

 private:
  TempDir source_;
  TempDir root_;
  pid_t pid_ = -1;
  bool mounted_ = false;
};

class DeadShare : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string trouble = fs.mount();
    if (!trouble.empty()) GTEST_SKIP() << "no FUSE here: " << trouble;
  }
  StallFs fs{{"good.mp3", "good2.mp3", "stall-read.mp3", "stall-open.mp3", "stall-open2.mp3",
              "stall-lookup.mp3", "stall-lookup2.mp3", "eio.mp3"}};
  TempDir cwd;
};

// Runs good.mp3, NAME and good2.mp3 off the share: NAME gets its banner and
// the diagnostic REASON, and the files around it their whole reports.
void expectOnlyTheMiddleFileFails(const StallFs& fs, const TempDir& cwd, const std::string& name,
                                  const std::string& reason) {
  const RunResult run =
      runTool({"--cpu-budget=20", "--wall-budget=1", fs / "good.mp3", fs / name, fs / "good2.mp3"},
              cwd.path());
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.out, banner(fs / "good.mp3") + kGoodMp3Report + banner(fs / name) +
                         banner(fs / "good2.mp3") + kGoodMp3Report);
  EXPECT_EQ(run.err, "tagprobe: \"" + fs / name + "\": " + reason + "\n");
  EXPECT_EQ(run.status, 1);
}

TEST_F(DeadShare, AReadThatNeverAnswersCostsOnlyThatFileAndTheRunEnds) {
  if (testing_support::noWorkerMode())
    GTEST_SKIP() << "a file that stalls is given up on only by killing the worker reading it";
  expectOnlyTheMiddleFileFails(fs, cwd, "stall-read.mp3",
                               "gave up after 1 s waiting for it to be read");
}

TEST_F(DeadShare, AnOpenThatNeverAnswersIsBlamedOnItsOwnFileNotTheOneBefore) {
  if (testing_support::noWorkerMode())
    GTEST_SKIP() << "a file that stalls is given up on only by killing the worker reading it";
  expectOnlyTheMiddleFileFails(fs, cwd, "stall-open.mp3",
                               "gave up after 1 s waiting for it to be read");
}

// An M4A in DIR whose cover is named T_A_B, where a file of that name waits.
void makeSongWhoseCoverIsInTheWay(const TempDir& dir, const std::string& inTheWay) {
  testing_support::makeM4a(dir, "song.m4a", [](TagLib::MP4::Tag& tag) {
    testing_support::setNames(tag, "T", "A", "B");
    testing_support::setCover(tag, "image");
  });
  testing_support::writeFile(dir / "T_A_B", inTheWay);
}

const std::string kMightReplace =
    "tagprobe: cannot write cover \"T_A_B\": it might replace an input file that could not be "
    "looked up\n";

// A cover that would replace a file makes the run look its arguments up, to
// keep it from replacing one of them. One whose name a share never looks up
// costs that file its budget, not the run; what it names is unknown, so the
// cover replaces nothing; and the files read meanwhile are not blamed for
// the wait, a record too large for the channel included.
TEST_F(DeadShare, AnArgumentWhoseNameIsNeverLookedUpHoldsNeitherTheRunNorTheFilesReadMeanwhile) {
  if (testing_support::noWorkerMode())
    GTEST_SKIP() << "the tool's own process stuck on a dead share outlasts its budgets";
  makeSongWhoseCoverIsInTheWay(cwd, "an older cover");
  testing_support::makeM4a(cwd, "big.m4a", [](TagLib::MP4::Tag& tag) {
    testing_support::setNames(tag, "X", "Y", "Z");
    testing_support::setCover(tag, std::string(std::size_t{4} << 20, 'c'));
  });
  const RunResult run =
      runTool({"--wall-budget=1", "song.m4a", "big.m4a", fs / "stall-lookup.mp3"}, cwd.path());
  EXPECT_FALSE(run.timedOut);
  EXPECT_NE(run.out.find("cover written to \"T_A_B\"\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.substr(run.out.size() - banner(fs / "stall-lookup.mp3").size()),
            banner(fs / "stall-lookup.mp3"));
  EXPECT_EQ(run.err, kMightReplace + "tagprobe: \"" + fs / "stall-lookup.mp3" +
                         "\": gave up after 1 s waiting for it to be read\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(readFile(cwd / "T_A_B"), "an older cover");
  EXPECT_EQ(readFile(cwd / "X_Y_Z"), std::string(std::size_t{4} << 20, 'c'));
}

// An argument in a cover's way is never replaced, though its look-up did not
// come in time: the opener's threads were all stuck in opens, or a signal
// ended the wait.
TEST_F(DeadShare, AnArgumentInACoversWayIsKeptWhenTheLookUpsDoNotComeInTime) {
  if (testing_support::noWorkerMode())
    GTEST_SKIP() << "the tool's own process stuck on a dead share outlasts its budgets";
  makeSongWhoseCoverIsInTheWay(cwd, "an input");
  const RunResult stuck = runTool(
      {"--wall-budget=0.5", "song.m4a", "T_A_B", fs / "stall-open.mp3", fs / "stall-open2.mp3"},
      cwd.path());
  EXPECT_FALSE(stuck.timedOut);
  // Which it says depends on whether a thread was still free for the
  // look-ups when they came: either way the cover stays out.
  EXPECT_TRUE(stuck.err.find(kMightReplace) != std::string::npos ||
              stuck.err.find("cannot write cover \"T_A_B\": it would replace an input file\n") !=
                  std::string::npos)
      << stuck.err;
  EXPECT_EQ(stuck.status, 1);
  EXPECT_EQ(readFile(cwd / "T_A_B"), "an input");

  RunOptions options;
  options.whileRunning = [](pid_t pid) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ::kill(pid, SIGTERM);
  };
  const RunResult ended =
      runTool({"song.m4a", fs / "stall-lookup.mp3", fs / "stall-lookup2.mp3", "T_A_B"}, cwd.path(),
              options);
  EXPECT_FALSE(ended.timedOut);
  EXPECT_EQ(ended.signal, SIGTERM) << "exit status " << ended.status;
  EXPECT_EQ(readFile(cwd / "T_A_B"), "an input");
}

TEST_F(DeadShare, AReadErrorIsReportedAsSuchNotAsAnEmptyTag) {
  expectOnlyTheMiddleFileFails(fs, cwd, "eio.mp3", "Input/output error");
}

// With the real budgets: the signal must end the run long before they would.
// TO_GROUP sends it to the tool's whole group, as Ctrl-C does, rather than to
// the tool alone, as kill(1) does.
void expectSigtermEndsARunStuckOn(const std::string& stalled, const StallFs& fs, const TempDir& cwd,
                                  bool toGroup) {
  TempDir capture;
  RunOptions options;
  options.stdoutPath = capture / "report";
  options.timeoutSeconds = 15;
  std::chrono::steady_clock::time_point sent;
  options.whileRunning = [&](pid_t pid) {
    // Once the first file is out, the worker is on the stalled one.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (readFile(capture / "report").find("-- AUDIO --") == std::string::npos &&
           std::chrono::steady_clock::now() < giveUp) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sent = std::chrono::steady_clock::now();
    ::kill(toGroup ? -pid : pid, SIGTERM);
  };
  const RunResult run =
      runTool({fs / "good.mp3", fs / stalled, fs / "good2.mp3"}, cwd.path(), options);
  const auto took = std::chrono::steady_clock::now() - sent;
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.signal, SIGTERM) << "exit status " << run.status;
  // A grace of a second or two, then the worker is killed.
  EXPECT_LT(took, std::chrono::seconds(5));
  const std::string first = banner(fs / "good.mp3") + kGoodMp3Report;
  EXPECT_EQ(readFile(capture / "report").substr(0, first.size()), first);
}

TEST_F(DeadShare, SigtermToTheToolWhileItsWorkerWaitsOnADeadReadEndsTheRunByIt) {
  if (testing_support::noWorkerMode())
    GTEST_SKIP()
        << "the tool's own process stuck on a dead share outlasts its signals; a worker is killed";
  expectSigtermEndsARunStuckOn("stall-read.mp3", fs, cwd, false);
}

TEST_F(DeadShare, SigtermToItsGroupWhileTheWorkerWaitsOnADeadReadEndsTheRunByIt) {
  if (testing_support::noWorkerMode())
    GTEST_SKIP()
        << "the tool's own process stuck on a dead share outlasts its signals; a worker is killed";
  expectSigtermEndsARunStuckOn("stall-read.mp3", fs, cwd, true);
}

// A process waiting on an open that FUSE has handed to the file system does
// not die even of SIGKILL until it is answered: the run must not wait for it.
TEST_F(DeadShare, SigtermWhileTheWorkerWaitsOnADeadOpenEndsTheRunByIt) {
  if (testing_support::noWorkerMode())
    GTEST_SKIP()
        << "the tool's own process stuck on a dead share outlasts its signals; a worker is killed";
  expectSigtermEndsARunStuckOn("stall-open.mp3", fs, cwd, false);
}

// A walk whose tree holds a share that stops answering in one of its
// folders, the share's mount point a folder of the tree: a file, a link and
// a folder whose look-ups never return. Each costs its wall-clock budget and
// one diagnostic (the file's open, the link's look-up, the folder's
// listing); every other entry of the tree is reported, in order, and the
// run ends. (This kernel's FUSE has each folder wait on one look-up at a
// time: once one never returns, so does every other in its folder.)
TEST_F(DeadShare, AWalkOverAShareThatStopsAnsweringReportsEveryOtherEntry) {
  if (testing_support::noWorkerMode())
    GTEST_SKIP() << "the tool's own process stuck on a dead share outlasts its budgets";
  StallFs share({"good.mp3", "zz.mp3"});
  share.addFolder("dead", {"stall-lookup.mp3"});
  share.addLink("dead/stall-lookup-link.mp3", "../good.mp3");
  share.addFolder("dead/stall-lookup-dir", {"inner.mp3"});
  const std::string trouble = share.mount();
  if (!trouble.empty()) GTEST_SKIP() << "no FUSE here: " << trouble;
  const std::string tree = share.root();
  for (const char* name : {"a.mp3", "n.mp3", "z.mp3"}) {
    testing_support::writeFile(tree + "/" + name, readFile(testing_support::fixture("base.mp3")));
  }
  TempDir here;
  RunOptions options;
  options.timeoutSeconds = 60;
  const RunResult run = runTool({"--wall-budget=2", "-r", tree}, here.path(), options);
  EXPECT_FALSE(run.timedOut);
  const std::string mounted = share.mountPoint();
  EXPECT_EQ(run.out, banner(tree + "/a.mp3") + kGoodMp3Report +
                         banner(mounted + "/dead/stall-lookup.mp3") +
                         banner(mounted + "/good.mp3") + kGoodMp3Report +
                         banner(mounted + "/zz.mp3") + kGoodMp3Report + banner(tree + "/n.mp3") +
                         kGoodMp3Report + banner(tree + "/z.mp3") + kGoodMp3Report);
  const std::string dead = mounted + "/dead/";
  EXPECT_EQ(run.err,
            "tagprobe: \"" + dead +
                "stall-lookup-dir\": gave up after 2 s waiting for it to be listed\n"
                "tagprobe: \"" +
                dead +
                "stall-lookup-link.mp3\": gave up after 2 s waiting for it to be looked up\n"
                "tagprobe: \"" +
                dead + "stall-lookup.mp3\": gave up after 2 s waiting for it to be read\n");
  EXPECT_EQ(run.status, 1);
}

// A walk stuck on such a share ends at once by SIGKILL: the tool itself
// waits on no share, its helpers do.
TEST_F(DeadShare, AWalkStuckOnADeadShareEndsAtOnceByKill) {
  if (testing_support::noWorkerMode())
    GTEST_SKIP() << "the tool's own process stuck on a dead share is not to be killed";
  StallFs share({"good.mp3"});
  share.addLink("stall-lookup-link.mp3", "good.mp3");
  share.addFolder("stall-lookup-dir", {"inner.mp3"});
  const std::string trouble = share.mount();
  if (!trouble.empty()) GTEST_SKIP() << "no FUSE here: " << trouble;
  TempDir here;
  RunOptions options;
  options.timeoutSeconds = 30;
  std::chrono::steady_clock::duration toDie{};
  options.whileRunning = [&](pid_t pid) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto killed = std::chrono::steady_clock::now();
    ::kill(pid, SIGKILL);
    // Reaped by the runner, it is gone from /proc once it has died.
    while (::kill(pid, 0) == 0 &&
           std::chrono::steady_clock::now() - killed < std::chrono::seconds(10)) {
      const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
      const std::size_t close = stat.rfind(')');
      if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z') break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    toDie = std::chrono::steady_clock::now() - killed;
  };
  const RunResult run =
      runTool({"--wall-budget=60", "-r", share.mountPoint()}, here.path(), options);
  EXPECT_EQ(run.signal, SIGKILL);
  EXPECT_LT(toDie, std::chrono::seconds(2));
}

// A walk of a thousand files on a share that takes 3 ms to answer each
// request: the walk takes 3 s at the least, a look-up after another for each
// file it finds. The first banner comes once the first files are taken, not
// once the whole tree is walked, and the reports go on while the walk does.
TEST_F(DeadShare, TheFirstReportOfALongWalkComesLongBeforeTheWalkEnds) {
  constexpr int kFiles = 1000;
  constexpr int kDelayMs = 3;
  std::vector<std::string> names;
  for (int i = 0; i < kFiles; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%04d.mp3", i);
    names.emplace_back(name);
  }
  StallFs share(names);
  const std::string trouble = share.mount("delay=" + std::to_string(kDelayMs));
  if (!trouble.empty()) GTEST_SKIP() << "no FUSE here: " << trouble;
  TempDir here;
  TempDir capture;
  RunOptions options;
  options.stdoutPath = capture / "report";
  options.timeoutSeconds = 120;
  const auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration first{0};
  options.whileRunning = [&](pid_t) {
    const auto giveUp = start + std::chrono::seconds(60);
    while (readFile(capture / "report").empty() && std::chrono::steady_clock::now() < giveUp) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    first = std::chrono::steady_clock::now() - start;
  };
  const RunResult run = runTool({"-j", "1", "-r", share.mountPoint()}, here.path(), options);
  std::string expected;
  for (const std::string& name : names) expected += banner(share / name) + kGoodMp3Report;
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(readFile(capture / "report"), expected);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  // About 0.4 s: a window of 128 files walked.
  const auto walk = std::chrono::milliseconds(kFiles * kDelayMs);
  EXPECT_LT(first, walk / 3) << std::chrono::duration<double>(first).count() << " s";
}

}  // namespace
