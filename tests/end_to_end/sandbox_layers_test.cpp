// Each layer of the reader's confinement holds on its own: the system call
// filter without Landlock, and both in the one process that reads the files
// under --isolation=none, for root as for anyone.
#include <gtest/gtest.h>

#include <linux/landlock.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/expected_reports.h"
#include "support/support.h"

namespace {

using testing_support::banner;
using testing_support::baseMp3Report;
using testing_support::copyFixture;
using testing_support::fileFailed;
using testing_support::readFile;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::runTool;
using testing_support::TempDir;
using testing_support::writeFile;

// Opening to truncate, even for reading only, or to create: with Landlock
// off, only the filter stands between the parser and the file, and it ends
// the worker.
TEST(SandboxLayers, WithoutLandlockTheFilterAloneRefusesOpeningToChangeAFile) {
  if (testing_support::noWorkerMode()) GTEST_SKIP() << "the worker's filter needs a worker";
  for (const char* action : {"truncate", "write-beside"}) {
    TempDir cwd, secrets;
    writeFile(secrets / "precious", "must stay whole");
    const std::string attack = std::string(action) + ".attack";
    copyFixture("base.mp3", cwd, attack);
    copyFixture("base.mp3", cwd, "after.mp3");
    RunOptions options;
    options.environment = testing_support::attackHook(0);
    options.environment.push_back("TAGPROBE_TEST_ATTACK_TRUNCATE=" + secrets / "precious");
    const RunResult run = runTool({attack, "after.mp3"}, cwd.path(), options);
    EXPECT_EQ(run.out, banner(attack) + banner("after.mp3") + baseMp3Report()) << action;
    EXPECT_EQ(run.err, fileFailed(attack, "the metadata library crashed (Bad system call)"))
        << action;
    EXPECT_EQ(run.status, 1) << action;
    EXPECT_EQ(readFile(secrets / "precious"), "must stay whole") << action;
    EXPECT_EQ(cwd.list(), (std::vector<std::string>{"after.mp3", attack})) << action;
  }
}

// Runs the tool where it reads its files in its own process, confined
// (--isolation=none), with ARGS in CWD and the attack hook loaded
// (LANDLOCK_ABI as attackHook() takes it), and no process to be started: as
// on a host at its process limit, where fork() fails, which does not bind
// root either.
RunResult runWithoutAWorker(std::vector<std::string> args, const std::string& cwd,
                            RunOptions options, int landlockAbi = -1) {
  std::vector<std::string> environment =
      testing_support::noWorkerHook(testing_support::attackHook(landlockAbi));
  environment.insert(environment.end(), options.environment.begin(), options.environment.end());
  options.environment = environment;
  args.insert(args.begin(), "--isolation=none");
  return runTool(args, cwd, options);
}

// The files read in the tool itself, behind the same layers: a parser a
// file took over can make, write, truncate, remove or run no file, write to
// no descriptor but standard output and standard error, and have the kernel
// signal no other process, with Landlock (where the kernel has it) and
// without, where the filter stands alone. Run from the home folder, as
// people run tools.
TEST(SandboxLayers, WithoutAWorkerAParserStillCannotEscapeEvenAsRoot) {
  const std::vector<std::string> actions = {
      "exec",
      "write-cwd",
      "write-home",
      "write-beside",
      "unlink",
      "truncate",
      "fasync",
      "connect",
#ifndef TAGPROBE_SANITIZED
      // The sanitizers' runtime writes to any descriptor.
      "inherited",
#endif
  };
  for (const int landlockAbi : {-1, 0}) {
    for (const std::string& action : actions) {
      SCOPED_TRACE(testing::Message() << action << ", Landlock ABI " << landlockAbi);
      TempDir home, inputs, secrets;
      writeFile(secrets / "precious", "must stay whole");
      writeFile(secrets / "log", "");
      const std::string attack = inputs / (action + ".attack");
      copyFixture("base.mp3", inputs, action + ".attack");
      const std::string original = readFile(attack);
      const pid_t victim = ::fork();
      if (victim == 0) {
        ::pause();
        ::_exit(0);
      }
      RunOptions options;
      options.environment.push_back("HOME=" + home.path());
      options.environment.push_back("TAGPROBE_TEST_ATTACK_TRUNCATE=" + secrets / "precious");
      options.environment.push_back("TAGPROBE_TEST_ATTACK_VICTIM=" + std::to_string(victim));
      options.environment.push_back("TAGPROBE_TEST_ATTACK_FD=5");
      options.environment.push_back("TAGPROBE_TEST_ATTACK_PORT=9");
      options.appendingDescriptors = {{5, secrets / "log"}};
      const RunResult run = runWithoutAWorker({attack}, home.path(), options, landlockAbi);
      const bool failed =
          run.out.find("title    - \"" + action + ": failed (") != std::string::npos;
      EXPECT_TRUE(failed || run.signal == SIGSYS) << run.out << " signal " << run.signal;
      EXPECT_EQ(run.out.find(action + ": done"), std::string::npos);
      EXPECT_TRUE(home.list().empty());
      EXPECT_EQ(inputs.list(), std::vector<std::string>{action + ".attack"});
      EXPECT_EQ(readFile(attack), original);
      EXPECT_EQ(readFile(secrets / "precious"), "must stay whole");
      EXPECT_EQ(readFile(secrets / "log"), "");
      EXPECT_EQ(::waitpid(victim, nullptr, WNOHANG), 0) << "the victim was killed";
      ::kill(victim, SIGKILL);
      ::waitpid(victim, nullptr, 0);
    }
  }
}

// Without a worker the tool asks a terminal two questions, whether it is one
// and how wide it is; every other ioctl, TIOCSTI above all (keys pushed into
// the user's terminal), ends the run by SIGSYS before it is made, with
// Landlock off so that the filter stands alone.
TEST(SandboxLayers, WithoutAWorkerTheFilterLetsThroughOnlyTheIoctlsTheToolMakes) {
#ifdef TAGPROBE_SANITIZED
  GTEST_SKIP() << "the sanitizers' runtime needs ioctl with any request";
#endif
  const struct {
    const char* call;
    bool allowed;
  } cases[] = {
      {"ioctl", false},          {"ioctl-tcsets", false}, {"ioctl-tiocswinsz", false},
      {"ioctl-fionread", false}, {"ioctl-tcgets", true},  {"ioctl-tiocgwinsz", true},
  };
  for (const auto& c : cases) {
    TempDir cwd;
    const std::string attack = std::string("refused-") + c.call + ".attack";
    copyFixture("base.mp3", cwd, attack);
    const RunResult run = runWithoutAWorker({attack}, cwd.path(), {}, 0);
    if (c.allowed) {
      EXPECT_EQ(run.signal, 0) << c.call;
      EXPECT_NE(run.out.find(std::string("refused-") + c.call + ": failed (Bad file descriptor)"),
                std::string::npos)
          << c.call << ": " << run.out;
    } else {
      EXPECT_EQ(run.signal, SIGSYS) << c.call << ": " << run.out;
      EXPECT_EQ(run.out.find(": failed ("), std::string::npos) << c.call << ": " << run.out;
    }
  }
}

}  // namespace
