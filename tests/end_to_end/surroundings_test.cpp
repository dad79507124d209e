// The tool in surroundings it does not control: descriptors closed at start,
// signals ignored or sent mid-run, resource limits, a terminal on stdout.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/expected_reports.h"
#include "support/hostile.h"
#include "support/media_edit.h"
#include "support/processes.h"
#include "support/support.h"

namespace {

using testing_support::banner;
using testing_support::copyFixture;
using testing_support::crashed;
using testing_support::kM4aAudio;
using testing_support::makeM4a;
using testing_support::readFile;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::runTool;
using testing_support::setCover;
using testing_support::setNames;
using testing_support::TempDir;
using testing_support::utf8;
using testing_support::writeFile;

const std::string kGoodMp3Report = testing_support::baseMp3Report();

TEST(Surroundings, AnIgnoredSigchldStillLetsTheWorkerBeWaitedFor) {
  if (testing_support::noWorkerMode())
    GTEST_SKIP() << "a crash costs only its own file only in a worker";
  // As after `perl -e '$SIG{CHLD}="IGNORE"; exec @ARGV' tagprobe ...`.
  TempDir cwd;
  copyFixture("base.mp3", cwd, "plain.mp3");
  writeFile(cwd / "deep.m4a", testing_support::nestedMoovAtoms(200000));
  RunOptions options;
  options.ignoredSignals = {SIGCHLD};
  const RunResult run = runTool({"/nonexistent.mp3", "deep.m4a", "plain.mp3"}, cwd.path(), options);
  EXPECT_EQ(run.out,
            banner("/nonexistent.mp3") + banner("deep.m4a") + banner("plain.mp3") + kGoodMp3Report);
  EXPECT_EQ(run.err,
            "tagprobe: \"/nonexistent.mp3\": No such file or directory\n" + crashed("deep.m4a"));
  EXPECT_EQ(run.status, 1);
}

TEST(Surroundings, StandardDescriptorsClosedAtStart) {
  if (testing_support::noWorkerMode())
    GTEST_SKIP() << "a crash costs only its own file only in a worker";
  TempDir cwd;
  copyFixture("base.mp3", cwd, "a.mp3");
  copyFixture("base.mp3", cwd, "b.mp3");
  writeFile(cwd / "deep.m4a", testing_support::nestedMoovAtoms(200000));

  // tagprobe a.mp3 b.mp3 <&- >&-: a closed standard output fails as cat's does.
  RunOptions noOutput;
  noOutput.closedAtStart = {0, 1};
  const RunResult closedOut = runTool({"a.mp3", "b.mp3"}, cwd.path(), noOutput);
  EXPECT_EQ(closedOut.err, "tagprobe: write error: Bad file descriptor\n");
  EXPECT_EQ(closedOut.status, 1);

  // tagprobe ... <&- 2>&- > out: every report once, and no innocent file
  // blamed for the crash of another.
  RunOptions noErrors;
  noErrors.closedAtStart = {0, 2};
  const RunResult closedErr = runTool({"a.mp3", "deep.m4a", "b.mp3"}, cwd.path(), noErrors);
  EXPECT_EQ(closedErr.out, banner("a.mp3") + kGoodMp3Report + banner("deep.m4a") + banner("b.mp3") +
                               kGoodMp3Report);
  EXPECT_EQ(closedErr.err, "");
  EXPECT_EQ(closedErr.status, 1);
  const RunResult clean = runTool({"a.mp3", "b.mp3"}, cwd.path(), noErrors);
  EXPECT_EQ(clean.out, banner("a.mp3") + kGoodMp3Report + banner("b.mp3") + kGoodMp3Report);
  EXPECT_EQ(clean.status, 0);
}

TEST(Surroundings, AFileSizeLimitMakesWritesFailInsteadOfKillingTheTool) {
  if (testing_support::noWorkerMode()) GTEST_SKIP() << testing_support::kNoCoversWithoutAWorker;
  // ulimit -f 50: 50 KiB.
  TempDir cwd;
  makeM4a(cwd, "song.m4a", [](TagLib::MP4::Tag& tag) {
    setNames(tag, "T", "A", "B");
    setCover(tag, std::string(200 * 1024, 'c'));
  });
  copyFixture("base.mp3", cwd, "good.mp3");
  RunOptions limited;
  limited.fileSizeLimit = 50 * 1024;
  const RunResult cover = runTool({"song.m4a", "good.mp3"}, cwd.path(), limited);
  EXPECT_NE(cover.out.find("cover written to \"T_A_B\"\n" + kM4aAudio + banner("good.mp3") +
                           kGoodMp3Report),
            std::string::npos)
      << cover.out;
  EXPECT_EQ(cover.err, "tagprobe: cannot write cover \"T_A_B\": File too large\n");
  EXPECT_EQ(cover.status, 1);
  EXPECT_EQ(cwd.list(), (std::vector<std::string>{"good.mp3", "song.m4a"}));

  // A report larger than the limit, into a file.
  TempDir capture;
  limited.stdoutPath = capture / "report";
  const RunResult report = runTool(std::vector<std::string>(400, "good.mp3"), cwd.path(), limited);
  EXPECT_EQ(report.err, "tagprobe: write error: File too large\n");
  EXPECT_EQ(report.status, 1);
  EXPECT_EQ(readFile(capture / "report").size(), 50U * 1024U);
}

// ulimit -n 100, and 30: the files in flight between the processes fit in
// what is left, however many files the run has. At 16 the readers, or the
// process that opens the files, may not start at all: then no file is read,
// after a warning, and the run still ends.
TEST(Surroundings, ALowLimitOnOpenFilesCostsNoFileHoweverManyTheRunHas) {
  TempDir cwd;
  copyFixture("base.mp3", cwd, "good.mp3");
  std::vector<std::string> names;
  std::string expected;
  for (int k = 0; k < 400; ++k) {
    names.push_back("good" + std::to_string(k) + ".mp3");
    ASSERT_EQ(::link((cwd / "good.mp3").c_str(), (cwd / names.back()).c_str()), 0);
    expected += banner(names.back()) + kGoodMp3Report;
  }
  for (const int limit : {100, 30, 16}) {
    RunOptions limited;
    limited.openFileLimit = limit;
    for (const char* jobs : {"1", "2", "3"}) {
      std::vector<std::string> args = {"-j", jobs};
      args.insert(args.end(), names.begin(), names.end());
      const RunResult run = runTool(args, cwd.path(), limited);
      EXPECT_FALSE(run.timedOut) << limit << " " << jobs;
      // So low, no reader may start: then no file is read, each says
      // so, and one line names the option that reads them here.
      const std::string warning = "tagprobe: no sandboxed reader could start: ";
      if (limit < 30 && run.err.rfind(warning, 0) == 0) {
        EXPECT_EQ(run.out.find("-- TAG --"), std::string::npos) << limit << " " << jobs;
        EXPECT_EQ(run.status, 1) << limit << " " << jobs;
        continue;
      }
      EXPECT_EQ(run.out, expected) << limit << " " << jobs;
      EXPECT_EQ(run.err, "") << limit << " " << jobs;
      EXPECT_EQ(run.status, 0) << limit << " " << jobs;
    }
  }
}

// COUNT copies of /dev/null sent over a UNIX socket and left unread, for as
// long as the object lives or until release(): descriptors in flight, which
// count against the user who sent them.
class DescriptorsInFlight {
 public:
  explicit DescriptorsInFlight(int count) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends_) != 0) return;
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    std::vector<char> control(CMSG_SPACE(sizeof(int) * static_cast<std::size_t>(count)));
    char byte = 'x';
    iovec part = {&byte, 1};
    msghdr message = {};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    cmsghdr* rights = CMSG_FIRSTHDR(&message);
    rights->cmsg_level = SOL_SOCKET;
    rights->cmsg_type = SCM_RIGHTS;
    rights->cmsg_len = CMSG_LEN(sizeof(int) * static_cast<std::size_t>(count));
    for (int k = 0; k < count; ++k) {
      std::memcpy(CMSG_DATA(rights) + static_cast<std::size_t>(k) * sizeof(int), &null,
                  sizeof(int));
    }
    sent_ = ::sendmsg(ends_[0], &message, 0) == 1;
    ::close(null);
  }
  DescriptorsInFlight(const DescriptorsInFlight&) = delete;
  DescriptorsInFlight& operator=(const DescriptorsInFlight&) = delete;
  ~DescriptorsInFlight() { release(); }

  bool sent() const { return sent_; }
  // Closed unread: what was in flight is gone.
  void release() {
    for (int& end : ends_) {
      if (end >= 0) ::close(end);
      end = -1;
    }
  }

 private:
  int ends_[2] = {-1, -1};
  bool sent_ = false;
};

// Descriptors sent over a UNIX socket and not yet received count against
// the user who sent them: while more are in flight than a process of that
// user may have open, the kernel refuses it any more (ETOOMANYREFS), root
// aside. Another process of the same user holds more in flight than the
// tool's limit for the first second of its run: the tool waits for them to
// be taken, and reports every file, still with a worker (whose crash on
// deep.m4a costs only that file).
TEST(Surroundings, AsUserDescriptorsInFlightOfAnotherProcessOfTheUserCostNoFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may have any number in flight";
  if (testing_support::noWorkerMode()) GTEST_SKIP() << "a worker is passed its files";
  constexpr int kLimit = 40;
  TempDir cwd;
  std::vector<std::string> args;
  std::string expected;
  for (int k = 0; k < 6; ++k) {
    args.push_back("good" + std::to_string(k) + ".mp3");
    copyFixture("base.mp3", cwd, args.back());
    expected += banner(args.back()) + kGoodMp3Report;
    if (k == 2) {
      args.emplace_back("deep.m4a");
      writeFile(cwd / "deep.m4a", testing_support::nestedMoovAtoms(200000));
      expected += banner("deep.m4a");
    }
  }
  // One packet of more copies of it than the tool may have open.
  DescriptorsInFlight inFlight(kLimit + 8);
  ASSERT_TRUE(inFlight.sent()) << std::strerror(errno);
  RunOptions options;
  options.openFileLimit = kLimit;
  options.whileRunning = [&](pid_t) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    inFlight.release();
  };
  const RunResult run = runTool(args, cwd.path(), options);
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.out, expected);
  EXPECT_EQ(run.err, crashed("deep.m4a"));
  EXPECT_EQ(run.status, 1);
}

// The same descriptors in flight, sent once the tool holds files opened and
// waiting to go to its reader: here they wait for the first file, whose open
// takes 1.5 s, for a second, and then its sends to the reader are refused
// until the descriptors are taken, two seconds on, which no poll() tells.
// The tool tries again after short pauses, not at once, so that it burns
// no CPU meanwhile; a reader that could not be sent its file is not taken
// for one stuck on it; and every file is reported once they are taken.
TEST(Surroundings, AsUserDescriptorsInFlightWhileFilesWaitForTheReaderCostNeitherCpuTimeNorFiles) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may have any number in flight";
  if (testing_support::noWorkerMode()) GTEST_SKIP() << "a worker is passed its files";
  constexpr int kLimit = 40;
  TempDir cwd;
  std::vector<std::string> args = {"-j", "1", "slow.mp3"};
  copyFixture("base.mp3", cwd, "slow.mp3");
  std::string expected = banner("slow.mp3") + kGoodMp3Report;
  for (int k = 0; k < 3; ++k) {
    args.push_back("good" + std::to_string(k) + ".mp3");
    copyFixture("base.mp3", cwd, args.back());
    expected += banner(args.back()) + kGoodMp3Report;
  }
  RunOptions options = testing_support::withFaults({"TAGPROBE_TEST_FAULT_WAIT_OPEN=slow:1500"});
  options.openFileLimit = kLimit;
  double cpu = -1;
  bool held = false;
  constexpr auto kHeld = std::chrono::seconds(2);
  options.whileRunning = [&](pid_t pid) {
    // Once the tool holds the first good file, opened.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!held && std::chrono::steady_clock::now() < giveUp) {
      for (const auto& [fd, target] : testing_support::descriptorsOf(pid)) {
        held = held || target == cwd / "good0.mp3";
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    DescriptorsInFlight inFlight(kLimit + 8);
    const double before = testing_support::stateOf(pid).cpuSeconds;
    std::this_thread::sleep_for(kHeld);
    cpu = testing_support::stateOf(pid).cpuSeconds - before;
  };
  const auto start = std::chrono::steady_clock::now();
  const RunResult run = runTool(args, cwd.path(), options);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(held);
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.out, expected);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  // A second of refused sends: as much CPU time as that, tried at once.
  EXPECT_GE(cpu, 0);
  EXPECT_LT(cpu, 0.2) << "s of CPU time in " << kHeld.count() << " s";
  // Done moments after the descriptors are taken, not after a file's wall
  // budget of 30 s.
  EXPECT_LT(took, std::chrono::seconds(10)) << std::chrono::duration<double>(took).count() << " s";
}

// Root may send any number of descriptors, but not from a namespace of its
// own as the zygote is, and they count all the same: while another process
// of the user holds more in flight than the tool may have open, the zygote
// can hand over no reader it forks. It is answering all the while, and is
// no more replaced than given up on: the readers start once the descriptors
// are taken, well after three times the zygote's patience (half a second at
// a wall budget of one) and its restarts, 1.8 s, gave it up before, and
// every file is reported.
TEST(Surroundings, DescriptorsInFlightOfAnotherProcessOfTheUserMakeTheReadersWait) {
  if (testing_support::noWorkerMode()) GTEST_SKIP() << "a worker is passed its files";
  constexpr int kLimit = 30;
  TempDir cwd;
  std::vector<std::string> args = {"-j", "1", "--wall-budget=1"};
  std::string expected;
  for (int k = 0; k < 4; ++k) {
    args.push_back("good" + std::to_string(k) + ".mp3");
    copyFixture("base.mp3", cwd, args.back());
    expected += banner(args.back()) + kGoodMp3Report;
  }
  DescriptorsInFlight inFlight(kLimit + 8);
  ASSERT_TRUE(inFlight.sent()) << std::strerror(errno);
  RunOptions options;
  options.openFileLimit = kLimit;
  options.whileRunning = [&](pid_t) {
    std::this_thread::sleep_for(std::chrono::seconds(5));
    inFlight.release();
  };
  const RunResult run = runTool(args, cwd.path(), options);
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.out, expected);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
}

// Started on one CPU of several, as under `taskset -c N`: -j 0 counts the
// CPUs it may use, and readers that each read one file, which stay on the
// CPU they start on, start on that one. Either way every byte is as one
// reader gives it.
TEST(Surroundings, OnOneCpuOfSeveralEveryReaderReportsAsOneDoes) {
  cpu_set_t own;
  CPU_ZERO(&own);
  ASSERT_EQ(::sched_getaffinity(0, sizeof own, &own), 0);
  int last = -1;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(static_cast<std::size_t>(cpu), &own)) last = cpu;
  }
  ASSERT_GE(last, 0);
  TempDir cwd;
  const std::vector<std::string> names = {
      copyFixture("tagged.m4a", cwd, "a.m4a"), copyFixture("base.mp3", cwd, "b.mp3"),
      copyFixture("base.flac", cwd, "c.flac"), copyFixture("base.ogg", cwd, "d.ogg")};
  std::vector<std::string> one = {"-j", "1"};
  one.insert(one.end(), names.begin(), names.end());
  const RunResult alone = runTool(one, cwd.path());
  ASSERT_EQ(alone.status, 0) << alone.err;
  RunOptions onOneCpu;
  onOneCpu.onlyCpu = last;
  for (const std::vector<std::string>& mode :
       {std::vector<std::string>{"-j", "0"}, std::vector<std::string>{"-j", "4"},
        std::vector<std::string>{"-j", "0", "--isolation=file"},
        std::vector<std::string>{"-j", "4", "--isolation=file"}}) {
    // Without a worker there is no reader per file to have.
    if (mode.size() > 2 && testing_support::noWorkerMode()) continue;
    std::vector<std::string> args = mode;
    args.insert(args.end(), names.begin(), names.end());
    const RunResult run = runTool(args, cwd.path(), onOneCpu);
    const std::string what = testing::PrintToString(mode);
    EXPECT_FALSE(run.timedOut) << what;
    EXPECT_EQ(run.out, alone.out) << what;
    EXPECT_EQ(run.err, alone.err) << what;
    EXPECT_EQ(run.status, 0) << what;
  }
}

TEST(Surroundings, ControlCharactersAreEscapedOnATerminalAndKeptElsewhere) {
  if (testing_support::noWorkerMode()) GTEST_SKIP() << testing_support::kNoCoversWithoutAWorker;
  TempDir cwd;
  const std::string title = "\x1b]0;owned\x07\x1b[2J\x1b[1A";
  makeM4a(cwd, "song.m4a", [&](TagLib::MP4::Tag& tag) {
    setNames(tag, title,
             "\xc2\x9b"
             "6n",
             "back\\slash");
    // Both ends of C0 and of C1 besides.
    tag.setComment(utf8("two\nlines\ttab\x01\x1f\u0080\u009f"));
    // A right-to-left override would reorder what the terminal shows.
    tag.setGenre(utf8("abc\u202Edcba"));
  });
  const std::string escapedName = "\\033]0;owned\\a\\033[2J\\033[1A_\\302\\2336n_back\\\\slash";

  RunOptions terminal;
  terminal.stdoutToTerminal = true;
  const RunResult shown = runTool({"song.m4a"}, cwd.path(), terminal);
  EXPECT_EQ(shown.out, banner("song.m4a") +
                           "-- TAG --\n"
                           "title    - \"\\033]0;owned\\a\\033[2J\\033[1A\"\n"
                           "artist   - \"\\302\\2336n\"\n"
                           "album    - \"back\\\\slash\"\n"
                           "year     - \"0\"\n"
                           "comment  - \"two\\nlines\\ttab\\001\\037\\302\\200\\302\\237\"\n"
                           "track    - \"0\"\n"
                           "genre    - \"abc\\u202Edcba\"\n" +
                           testing_support::emptyMp4Lines() + "cover written to \"" + escapedName +
                           "\"\n" + kM4aAudio);
  EXPECT_EQ(shown.status, 0);

  // To a file the bytes stay as the library gives them; the cover file has
  // its real name either way.
  const RunResult kept = runTool({"song.m4a"}, cwd.path());
  const std::string name = title +
                           "_\xc2\x9b"
                           "6n_back\\slash";
  EXPECT_NE(kept.out.find("title    - \"" + title + "\"\n"), std::string::npos) << kept.out;
  EXPECT_NE(kept.out.find("comment  - \"two\nlines\ttab\x01\x1f\u0080\u009f\"\n"),
            std::string::npos)
      << kept.out;
  EXPECT_NE(kept.out.find("genre    - \"abc\u202Edcba\"\n"), std::string::npos) << kept.out;
  EXPECT_NE(kept.out.find("cover written to \"" + name + "\"\n"), std::string::npos);
  EXPECT_TRUE(testing_support::exists(cwd / name));
  // Nor are they escaped into a pipe, which is no terminal either.
  RunOptions piped;
  piped.stdoutToPipe = true;
  EXPECT_EQ(runTool({"song.m4a"}, cwd.path(), piped).out, kept.out);

  // An argument shown in the banner is escaped the same way.
  const std::string odd = "odd\x1b[31m.mp3";
  copyFixture("base.mp3", cwd, odd);
  const RunResult path = runTool({odd}, cwd.path(), terminal);
  EXPECT_EQ(path.out, banner("odd\\033[31m.mp3") + kGoodMp3Report);
}

}  // namespace
