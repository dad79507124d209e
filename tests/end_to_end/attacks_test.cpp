// What a crafted file, or a parser it took over, must not reach: the run,
// the report's own file, another user's files, and the lines of a log.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/unique_fd.h"

#include "support/expected_reports.h"
#include "support/media_edit.h"
#include "support/more_hooks.h"
#include "support/support.h"

namespace {

using testing_support::banner;
using testing_support::copyFixture;
using testing_support::exists;
using testing_support::readFile;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::runTool;
using testing_support::TempDir;
using testing_support::writeFile;

// A reader that reopens its own channel through /proc and takes back what it
// writes makes the supervisor see bytes that are gone when it reads: it must
// never wait for them, and the file alone fails. A shipped reader cannot
// even try: it opens nothing, and the filter ends it at the open.
TEST(Attacks, AReaderThatTakesBackWhatItSentCannotHoldTheRun) {
  if (testing_support::noWorkerMode()) GTEST_SKIP() << "needs a worker";
  TempDir cwd;
  copyFixture("base.mp3", cwd, "steal-channel.attack");
  copyFixture("base.mp3", cwd, "after.mp3");
  RunOptions options;
  options.environment = testing_support::attackHook();
  options.timeoutSeconds = 15;
  const RunResult run =
      runTool({"--wall-budget=1", "steal-channel.attack", "after.mp3"}, cwd.path(), options);
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.out, banner("steal-channel.attack") + banner("after.mp3") +
                         testing_support::baseMp3Report());
  // Whether the supervisor caught a byte of it first decides which.
  EXPECT_TRUE(run.err ==
                  "tagprobe: \"steal-channel.attack\": gave up after 1 s waiting for it to be "
                  "read\n" ||
              run.err ==
                  "tagprobe: \"steal-channel.attack\": the worker sent a malformed report\n" ||
              run.err ==
                  "tagprobe: \"steal-channel.attack\": the metadata library crashed (Bad "
                  "system call)\n")
      << run.err;
#ifndef TAGPROBE_SANITIZED
  EXPECT_EQ(run.err,
            "tagprobe: \"steal-channel.attack\": the metadata library crashed (Bad system call)\n");
#endif
  EXPECT_EQ(run.status, 1);
}

#ifndef TAGPROBE_SANITIZED
// The sanitizers' runtime takes any advice; the shipped filter only what the
// allocator gives.
TEST(Attacks, AReaderCannotGiveMemoryAdviceBeyondTheAllocatorsOwn) {
  if (testing_support::noWorkerMode()) GTEST_SKIP() << "needs a worker";
  TempDir cwd;
  copyFixture("base.mp3", cwd, "refused-madvise.attack");
  RunOptions options;
  options.environment = testing_support::attackHook(0);
  const RunResult run = runTool({"refused-madvise.attack"}, cwd.path(), options);
  EXPECT_EQ(run.out, banner("refused-madvise.attack"));
  EXPECT_EQ(run.err,
            "tagprobe: \"refused-madvise.attack\": the metadata library crashed (Bad system "
            "call)\n");
  EXPECT_EQ(run.status, 1);
}
#endif

// A tag that names its cover as the file the report goes to: the report
// stays, and the cover says why it was not written.
TEST(Attacks, ACoverNeverReplacesTheReport) {
  if (testing_support::noWorkerMode()) GTEST_SKIP() << testing_support::kNoCoversWithoutAWorker;
  TempDir cwd;
  testing_support::makeM4a(cwd, "song.m4a", [](TagLib::MP4::Tag& tag) {
    testing_support::setNames(tag, "my", "report", "txt");
    testing_support::setCover(tag, "image");
  });
  RunOptions options;
  options.stdoutPath = cwd / "my_report_txt";
  const RunResult run = runTool({"song.m4a"}, cwd.path(), options);
  const std::string report = readFile(cwd / "my_report_txt");
  EXPECT_EQ(report.rfind(banner("song.m4a"), 0), 0U) << report;
  EXPECT_NE(report.find("cover written to \"my_report_txt\"\n-- AUDIO --\n"), std::string::npos)
      << report;
  EXPECT_EQ(run.err,
            "tagprobe: cannot write cover \"my_report_txt\": it would replace the report\n");
  EXPECT_EQ(run.status, 1);
}

// Standard error off a terminal, as in a log: a name cannot start a line of
// its own.
TEST(Attacks, ANameCannotForgeALineOfTheDiagnostics) {
  TempDir cwd;
  const std::string name = "x.mp3\": gone\ntagprobe: \"y.mp3";
  const RunResult run = runTool({name}, cwd.path());
  EXPECT_EQ(run.out, banner(name));
  EXPECT_EQ(run.err,
            "tagprobe: \"x.mp3\": gone\\ntagprobe: \"y.mp3\": No such file or directory\n");
  EXPECT_EQ(run.status, 1);
}

// A reader taken over by its file gives it a reason that holds a line break
// and a whole diagnostic blaming the next file: the reason is refused, its
// own file fails with one line, and the next file keeps its report and has
// no line in the log, on a terminal or off it.
TEST(Attacks, AReadersReasonCannotForgeALineAboutAnotherFile) {
  if (testing_support::noWorkerMode()) GTEST_SKIP() << "needs a worker";
  TempDir cwd;
  copyFixture("base.mp3", cwd, "taken.forge");
  copyFixture("tagged.mp3", cwd, "other.mp3");
  const RunResult control = runTool({"other.mp3"}, cwd.path());
  ASSERT_EQ(control.status, 0) << control.err;
  for (const bool terminal : {false, true}) {
    RunOptions options;
    options.stderrToTerminal = terminal;
    testing_support::addPreload(options.environment, TAGPROBE_FORGE_HOOK);
    options.environment.push_back("TAGPROBE_TEST_FORGE_INDEX=0");
    options.environment.push_back(
        "TAGPROBE_TEST_FORGE_REASON=damaged\ntagprobe: \"other.mp3\": the metadata library crashed "
        "(Segmentation fault)");
    const RunResult run = runTool({"--jobs=1", "taken.forge", "other.mp3"}, cwd.path(), options);
    EXPECT_EQ(run.out, banner("taken.forge") + control.out) << terminal;
    std::string err = run.err;
    err.erase(std::remove(err.begin(), err.end(), '\r'), err.end());
    EXPECT_EQ(err, "tagprobe: \"taken.forge\": the worker sent a malformed report\n") << terminal;
    EXPECT_EQ(run.status, 1);
  }
}

// Links named like files to read that lead into /proc or /sys: a reader
// taken over by whatever it is handed would say what they hold (another
// process's environment, its memory map, its arguments). The opener hands
// over no file of the kernel's own, and each says why.
TEST(Attacks, NoFileOfTheKernelsOwnIsHandedToAReader) {
  TempDir cwd;
  const std::string secret = "SECRET=only-its-own-process-may-see-this";
  const pid_t victim = ::fork();
  if (victim == 0) {
    char sleep[] = "/bin/sleep";
    char seconds[] = "30";
    char* argv[] = {sleep, seconds, nullptr};
    char* envp[] = {const_cast<char*>(secret.c_str()), nullptr};
    ::execve(sleep, argv, envp);
    ::_exit(127);
  }
  ASSERT_GT(victim, 0);
  const std::string proc = "/proc/" + std::to_string(victim);
  const struct {
    const char* name;
    std::string target;
  } links[] = {
      {"environ", proc + "/environ"},       {"maps", proc + "/maps"},
      {"cmdline", proc + "/cmdline"},       {"own", "/proc/self/environ"},
      {"sys", "/sys/kernel/uevent_seqnum"},
  };
  RunOptions options;
  options.environment = testing_support::attackHook();
  std::string out, err;
  std::vector<std::string> args;
  for (const auto& link : links) {
    struct stat target = {};
    // A container may mount no sysfs; a link to nothing says nothing about kernel files.
    if (::stat(link.target.c_str(), &target) != 0) continue;
    const std::string folder = cwd / link.name;
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(::symlink(link.target.c_str(), (folder + "/leak.attack").c_str()), 0);
    args.push_back(std::string(link.name) + "/leak.attack");
    out += banner(args.back());
    err += "tagprobe: \"" + args.back() +
           "\": not a file of the user's: the kernel's own (proc, sys and the like)\n";
  }
  const RunResult run = runTool(args, cwd.path(), options);
  ::kill(victim, SIGKILL);
  ::waitpid(victim, nullptr, 0);
  EXPECT_EQ(run.out, out);
  EXPECT_EQ(run.err, err);
  EXPECT_EQ(run.out.find("only-its-own"), std::string::npos);
  EXPECT_EQ(run.status, 1);
}

// Readers taken over by their files each send most of a frame of 300 MiB
// and then nothing: every byte of it counts against the bound on what
// waits, so that past the bound only the reader of the file whose turn it is
// is read from. Under a cap on its memory the supervisor ends no run for
// want of it, each file gives up in its turn, and the file after is read.
TEST(Attacks, FramesReadersNeverFinishCannotRunTheSupervisorOutOfMemory) {
  if (testing_support::noWorkerMode()) GTEST_SKIP() << "needs a worker";
#ifdef TAGPROBE_SANITIZED
  GTEST_SKIP() << "the sanitizers' shadow memory needs no cap of this size";
#endif
  TempDir cwd;
  std::vector<std::string> args = {"-j", "4", "--wall-budget=1"};
  std::string out, err;
  for (const char* name : {"a.forge", "b.forge", "c.forge", "d.forge"}) {
    copyFixture("base.mp3", cwd, name);
    args.emplace_back(name);
    out += banner(name);
    err += "tagprobe: \"" + std::string(name) + "\": gave up after 1 s waiting for it to be read\n";
  }
  copyFixture("base.mp3", cwd, "after.mp3");
  args.emplace_back("after.mp3");
  RunOptions options;
  testing_support::addPreload(options.environment, TAGPROBE_FORGE_HOOK);
  options.environment.push_back("TAGPROBE_TEST_FORGE_FLOOD=300");
  // Four such frames whole would take some 2 GiB; the bound and the one
  // frame whose turn it is, under a gigabyte.
  options.addressSpaceLimit = 1280LL << 20;
  options.timeoutSeconds = 60;
  const RunResult run = runTool(args, cwd.path(), options);
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.out, out + banner("after.mp3") + testing_support::baseMp3Report());
  EXPECT_EQ(run.err, err);
  EXPECT_EQ(run.status, 1);
}

// Whether a process of this user may make a user and a mount namespace, as
// an empty root needs.
bool namespacesToBeHad() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 ? 0 : 1);
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// A reader taken over by its file looks up a path it was not handed: in an
// empty root no path names anything, so it cannot tell which files exist,
// their sizes or their owners. Where the kernel lets no process make one,
// --version says so, and the test has nothing to prove.
TEST(Attacks, AReaderCannotLearnWhatPathsNameOutsideWhatItIsHanded) {
  if (testing_support::noWorkerMode()) GTEST_SKIP() << "needs a worker";
  TempDir cwd;
  const RunResult version = runTool({"--version"}, cwd.path());
  if (!namespacesToBeHad()) {
    EXPECT_NE(version.out.find("with every path in sight"), std::string::npos) << version.out;
    GTEST_SKIP() << "no user namespaces for this user here";
  }
  EXPECT_NE(version.out.find("in an empty root"), std::string::npos) << version.out;
  writeFile(cwd / "private.key", "secret");
  copyFixture("base.mp3", cwd, "stat-path.attack");
  RunOptions options;
  options.environment = testing_support::attackHook();
  options.environment.push_back("TAGPROBE_TEST_ATTACK_READ=" + cwd / "private.key");
  for (const char* isolation : {"--isolation=share", "--isolation=file"}) {
    const RunResult run = runTool({isolation, "stat-path.attack"}, cwd.path(), options);
    EXPECT_NE(run.out.find("title    - \"stat-path: failed (No such file or directory)\""),
              std::string::npos)
        << isolation << run.out;
  }
}

// In a shared sticky folder, another user's run may have a temporary file of
// the tool's name pattern in use: the sweep of a killed run's leftovers
// removes only this user's.
TEST(Attacks, TheLeftoverSweepRemovesOnlyThisUsersFiles) {
  if (testing_support::noWorkerMode()) GTEST_SKIP() << testing_support::kNoCoversWithoutAWorker;
  if (::geteuid() != 0) GTEST_SKIP() << "making another user's file needs root";
  TempDir cwd;
  copyFixture("tagged.m4a", cwd, "song.m4a");
  const std::string cover = "Independent Title_Some Artist_An Album";
  writeFile(cwd / cover, "an older cover");
  const std::string mine = ".tagprobe-2147483646-0.tmp";    // no such process
  const std::string theirs = ".tagprobe-2147483645-0.tmp";  // nor this one
  for (const std::string& name : {mine, theirs}) writeFile(cwd / name, "partial");
  ASSERT_EQ(::chown((cwd / theirs).c_str(), 65534, 65534), 0);
  const timespec longAgo[2] = {{1000000000, 0}, {1000000000, 0}};
  for (const std::string& name : {mine, theirs}) {
    ASSERT_EQ(::utimensat(AT_FDCWD, (cwd / name).c_str(), longAgo, 0), 0);
  }
  const RunResult run = runTool({"song.m4a"}, cwd.path());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_FALSE(exists(cwd / mine));
  EXPECT_TRUE(exists(cwd / theirs));
}

// A reader taken over by a file lies about every later file it reads: in the
// default mode, the rest of its share; with --isolation=file, none, since
// every file has a fresh reader.
TEST(Attacks, AReaderTakenOverLiesAboutItsShareUnlessEveryFileHasItsOwn) {
  if (testing_support::noWorkerMode()) GTEST_SKIP() << "needs a worker";
  TempDir cwd;
  copyFixture("base.mp3", cwd, "possess.attack");
  copyFixture("base.mp3", cwd, "g1.mp3");
  copyFixture("base.mp3", cwd, "g2.mp3");
  RunOptions options;
  options.environment = testing_support::attackHook();
  const RunResult shared =
      runTool({"-j", "1", "possess.attack", "g1.mp3", "g2.mp3"}, cwd.path(), options);
  EXPECT_NE(shared.out.find(banner("g2.mp3") + "-- TAG --\ntitle    - \"possessed\""),
            std::string::npos)
      << shared.out;
  const RunResult own = runTool(
      {"-j", "1", "--isolation=file", "possess.attack", "g1.mp3", "g2.mp3"}, cwd.path(), options);
  const std::string good = testing_support::baseMp3Report();
  EXPECT_EQ(own.out.substr(own.out.find(banner("g1.mp3"))),
            banner("g1.mp3") + good + banner("g2.mp3") + good);
}

// A reader is forked from the zygote, which has read nothing: the memory it
// starts with holds no other file's report, which a reader forked from the
// supervisor would have in the copy of its heap (and, were that large,
// would start near its own memory cap).
TEST(Attacks, AReaderStartsWithNothingOfWhatTheSupervisorRead) {
  if (testing_support::noWorkerMode()) GTEST_SKIP() << "needs a worker";
  TempDir cwd;
  const std::string secret = "a title only its own reader may see";
  testing_support::makeMp3(cwd, "secret.mp3", [&](TagLib::ID3v2::Tag& tag) {
    tag.setTitle(testing_support::utf8(secret));
  });
  copyFixture("base.mp3", cwd, "scan-heap.attack");
  RunOptions options;
  options.environment = testing_support::attackHook();
  options.environment.push_back("TAGPROBE_TEST_ATTACK_SECRET=" + secret);
  // A reader a file, forked once the first file's report is in.
  const RunResult run = runTool({"-j", "1", "--isolation=file", "secret.mp3", "scan-heap.attack"},
                                cwd.path(), options);
  ASSERT_NE(run.out.find("title    - \"" + secret + "\""), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("title    - \"scan-heap: failed ("), std::string::npos) << run.out;
}

#ifndef TAGPROBE_SANITIZED
// A reader opens nothing and starts no thread: the list that names the files
// still to come (a FIFO, by its path or through the supervisor's standard
// input), the other readers' records (through /proc, which only Landlock
// would keep it from) and a bomb of threads kept across files are all out of
// its reach. Each ends the reader at its first try, the file it was on
// fails, and every other file is reported from its own reader. The
// sanitizers' runtime needs opens and threads, so shipped builds only.
TEST(Attacks, AReaderCanNeitherOpenNorStartAThread) {
  if (testing_support::noWorkerMode()) GTEST_SKIP() << "needs a worker";
  const struct {
    const char* action;
    int landlockAbi;  // -1: the kernel's own
    bool listByPath;  // the list through --files0-from=PATH, else standard input
  } cases[] = {
      {"steal-list", -1, true},     {"steal-list", 0, true},     {"steal-list", 0, false},
      {"steal-records", -1, false}, {"steal-records", 0, false}, {"threads", -1, false},
  };
  for (const auto& c : cases) {
    const std::string what = std::string(c.action) + " at ABI " + std::to_string(c.landlockAbi) +
                             (c.listByPath ? " by path" : " on standard input");
    TempDir cwd, control;
    const std::string attack = std::string(c.action) + ".attack";
    copyFixture("base.mp3", cwd, attack);
    std::vector<std::string> names = {attack};
    std::string expected = banner(attack);
    for (int i = 0; i < 40; ++i) {
      names.push_back(copyFixture("base.mp3", cwd, "g" + std::to_string(i) + ".mp3"));
      expected += banner(names.back()) + testing_support::baseMp3Report();
    }
    const std::string list = control / "list";
    ASSERT_EQ(::mkfifo(list.c_str(), 0644), 0);
    // Open at both ends, so that neither side waits to open it.
    tagprobe::UniqueFd feed(::open(list.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_GE(feed.get(), 0);
    RunOptions options;
    options.environment = testing_support::attackHook(c.landlockAbi);
    options.environment.push_back("TAGPROBE_TEST_ATTACK_LIST=" + list);
    if (!c.listByPath) options.stdinPath = list;
    options.whileRunning = [&](pid_t) {
      // Fed in pieces, so that most names are still to come while the
      // attack runs.
      for (const std::string& name : names) {
        const std::string entry = name + '\0';
        if (::write(feed.get(), entry.data(), entry.size()) != static_cast<ssize_t>(entry.size())) {
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      feed = tagprobe::UniqueFd();
    };
    const RunResult run = runTool(
        {"-j", "2", c.listByPath ? "--files0-from=" + list : std::string("--files0-from=-")},
        cwd.path(), options);
    EXPECT_EQ(run.out, expected) << what;
    EXPECT_EQ(run.err,
              "tagprobe: \"" + attack + "\": the metadata library crashed (Bad system call)\n")
        << what;
    EXPECT_EQ(run.status, 1) << what;
  }
}
#endif

}  // namespace
