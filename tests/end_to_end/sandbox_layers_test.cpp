// Each layer of the reader's confinement holds on its own: the system call
// filter without Landlock, and both in the one process that reads the files
// when no worker can be started, for root as for anyone.
#include <gtest/gtest.h>

#include <linux/landlock.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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

bool kernelHasLandlock() {
  return ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION) > 0;
}

// Runs the tool where it reads its files in its own process, confined, with
// ARGS in CWD and the attack hook loaded (LANDLOCK_ABI as attackHook() takes
// it): as on a host at its process limit, where fork() fails, which does not
// bind root either.
RunResult runWithoutAWorker(const std::vector<std::string>& args, const std::string& cwd,
                            RunOptions options, int landlockAbi = -1) {
  std::vector<std::string> environment =
      testing_support::noWorkerHook(testing_support::attackHook(landlockAbi));
  environment.insert(environment.end(), options.environment.begin(), options.environment.end());
  options.environment = environment;
  return runTool(args, cwd, options);
}

// The files read in the tool itself, behind the same layers. Covers go to
// their own folder, so the working directory is not to be written.
TEST(SandboxLayers, WithoutAWorkerAParserStillCannotEscapeEvenAsRoot) {
  const struct {
    const char* action;
    bool needsLandlock;  // only Landlock stops it in this process
  } cases[] = {{"exec", false}, {"write-cwd", true}, {"write-home", true}, {"unlink", true}};
  for (const auto& c : cases) {
    if (c.needsLandlock && !kernelHasLandlock()) continue;
    TempDir cwd, home;
    ASSERT_EQ(::mkdir((cwd / "art").c_str(), 0755), 0);
    const std::string attack = std::string(c.action) + ".attack";
    copyFixture("base.mp3", cwd, attack);
    const std::string original = readFile(cwd / attack);
    RunOptions options;
    options.environment.push_back("HOME=" + home.path());
    const RunResult run = runWithoutAWorker({"--covers=art", attack}, cwd.path(), options);
    EXPECT_EQ(run.err.rfind("tagprobe: crash isolation is off: cannot start a worker process: "
                            "Resource temporarily unavailable\n",
                            0),
              0U)
        << c.action << ": " << run.err;
    const bool failed =
        run.out.find("title    - \"" + std::string(c.action) + ": failed (") != std::string::npos;
    EXPECT_TRUE(failed || run.signal == SIGSYS)
        << c.action << ": " << run.out << " signal " << run.signal;
    EXPECT_EQ(run.out.find(std::string(c.action) + ": done"), std::string::npos) << c.action;
    EXPECT_TRUE(home.list().empty()) << c.action;
    EXPECT_EQ(cwd.list(), (std::vector<std::string>{"art", attack})) << c.action;
    EXPECT_EQ(readFile(cwd / attack), original) << c.action;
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
    const RunResult run = runWithoutAWorker({"--no-covers", attack}, cwd.path(), {}, 0);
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
