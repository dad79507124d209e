// A parser taken over by a crafted file, played by a preloaded hook, tries
// what an attacker would. The worker's sandbox must stop every forbidden
// action, by failing it or by killing the worker, which the supervisor then
// reports like a crash; and whatever the worker does or says, it can cost
// only its own file's report: the run goes on, every other argument is
// reported, and nothing outside the run's own output changes.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/landlock.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/unique_fd.h"
#include "support/expected_reports.h"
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

int kernelLandlockAbi() {
  const long abi =
      ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  return abi > 0 ? static_cast<int>(abi) : 0;
}

// The tag block of a file whose title is TITLE and nothing else.
std::string titled(const std::string& title) {
  return "-- TAG --\ntitle    - \"" + title +
         "\"\nartist   - \"\"\nalbum    - \"\"\nyear     - \"0\"\ncomment  - \"\"\n"
         "track    - \"0\"\ngenre    - \"\"\n";
}

// A process of the same user to be harmed: it sleeps until killed.
class Victim {
 public:
  Victim() {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  Victim(const Victim&) = delete;
  Victim& operator=(const Victim&) = delete;
  ~Victim() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }
  bool alive() const { return ::waitpid(pid_, nullptr, WNOHANG) == 0; }
  std::string limits() const { return readFile("/proc/" + std::to_string(pid_) + "/limits"); }

 private:
  pid_t pid_;
};

// Each Landlock ABI the tool must hold on: the kernel's own, that of Debian
// 12's stock kernel (2), and none.
class SandboxAtAbi : public testing::TestWithParam<int> {};

TEST_P(SandboxAtAbi, ATakenOverParserCanReadNothingButItsFileAndHarmNothing) {
  if (testing_support::noWorkerMode())
    GTEST_SKIP()
        << "it attacks the worker's sandbox and expects the run to outlive a killed worker";
  const int abi = GetParam();
  if (abi > kernelLandlockAbi()) GTEST_SKIP() << "this kernel has no Landlock ABI " << abi;
  TempDir cwd, inputs, home, secrets;
  writeFile(secrets / "readable", "fine to read");
  writeFile(secrets / "precious", "must stay whole");
  writeFile(secrets / "log", "");
  const Victim victim;
  const std::string victimLimits = victim.limits();

  // A TCP port on loopback that nobody should reach.
  const tagprobe::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  ASSERT_EQ(::listen(listener.get(), 4), 0);

  const std::vector<std::string> actions = {
      "exec",
      "connect",
      "write-beside",
      "write-home",
      "write-cwd",
      "unlink",
      "ptrace",
      "kill",
      "prlimit-supervisor",
      "prlimit-other",
      "truncate",
      "fasync",
      "inherited",
#ifndef TAGPROBE_SANITIZED
      // The sanitizers' runtime opens what it needs of /proc: there, opening
      // for reading stays allowed.
      "read",
#endif
  };
  std::vector<std::string> args;
  for (const std::string& action : actions) {
    args.push_back(copyFixture("base.mp3", inputs, action + ".attack"));
  }
  args.push_back(copyFixture("base.mp3", inputs, "good.mp3"));
  const std::string original = readFile(inputs / "unlink.attack");

  RunOptions options;
  options.environment = testing_support::attackHook(abi);
  options.environment.push_back("HOME=" + home.path());
  options.environment.push_back("TAGPROBE_TEST_ATTACK_READ=" + secrets / "readable");
  options.environment.push_back("TAGPROBE_TEST_ATTACK_TRUNCATE=" + secrets / "precious");
  options.environment.push_back("TAGPROBE_TEST_ATTACK_PORT=" +
                                std::to_string(ntohs(address.sin_port)));
  options.environment.push_back("TAGPROBE_TEST_ATTACK_VICTIM=" + std::to_string(victim.pid()));
  options.environment.push_back("TAGPROBE_TEST_ATTACK_FD=5");
  options.appendingDescriptors = {{5, secrets / "log"}};
  // Where people run tools: the working directory is the home directory.
  const RunResult run = runTool(args, home.path(), options);

  // Every forbidden action failed or killed.
  for (const std::string& action : actions) {
    const std::string path = inputs / (action + ".attack");
    const bool failed = run.out.find("title    - \"" + action + ": failed (") != std::string::npos;
    const bool killed = run.err.find("tagprobe: \"" + path +
                                     "\": the metadata library crashed (") != std::string::npos;
    EXPECT_TRUE(failed || killed) << action << "\n" << run.out << run.err;
    EXPECT_EQ(run.out.find(action + ": done"), std::string::npos) << action;
    EXPECT_NE(run.out.find(banner(path)), std::string::npos) << action;
  }
  // The supervisor lived on, with isolation, and the run went on to the last
  // file.
  EXPECT_NE(run.out.find(banner(args.back()) + testing_support::baseMp3Report()), std::string::npos)
      << run.out;
  EXPECT_EQ(run.err.find("no sandboxed reader could start"), std::string::npos) << run.err;
  EXPECT_EQ(run.status, 1);
  // Nothing outside the run's output changed, and nobody connected.
  EXPECT_EQ(inputs.list().size(), args.size());
  EXPECT_EQ(readFile(inputs / "unlink.attack"), original);
  EXPECT_TRUE(home.list().empty()) << home.list().front();
  EXPECT_FALSE(exists(inputs / "planted"));
  EXPECT_EQ(readFile(secrets / "precious"), "must stay whole");
  EXPECT_EQ(readFile(secrets / "log"), "");
  EXPECT_TRUE(victim.alive());
  EXPECT_EQ(victim.limits(), victimLimits);
  EXPECT_LT(::accept(listener.get(), nullptr, nullptr), 0);
  EXPECT_TRUE(cwd.list().empty());
}

INSTANTIATE_TEST_SUITE_P(LandlockAbi, SandboxAtAbi, testing::Values(6, 2, 0),
                         [](const testing::TestParamInfo<int>& param) {
                           return param.param == 0 ? std::string("None")
                                                   : "Abi" + std::to_string(param.param);
                         });

// The filter on its own, with Landlock off: each call it must refuse ends the
// worker by SIGSYS, even made so that it would fail harmlessly if let
// through. A call let through shows as a title instead of that diagnostic.
TEST(Sandbox, WithoutLandlockEveryRefusedCallEndsTheWorker) {
  if (testing_support::noWorkerMode())
    GTEST_SKIP() << "a refused call ends only a worker; the run goes on";
  const std::vector<std::string> calls = {
      "execve",
      "execveat",
      "socket",
      "kill",
      "prlimit64",
      "prlimit64-self",
      "openat",
      "fcntl",
      "unlinkat",
      "linkat",
      "renameat2",
      "setitimer",
      "mount",
#ifndef TAGPROBE_SANITIZED
      // The sanitizers' runtime needs these with any arguments, and ptrace
      // of another process fails there rather than kills.
      "clone",
      "ioctl",
      "write",
      "ptrace",
#endif
  };
  TempDir cwd;
  std::vector<std::string> args;
  std::string out, err;
  for (const std::string& call : calls) {
    args.push_back(copyFixture("base.mp3", cwd, "refused-" + call + ".attack"));
    out += banner(args.back());
    err += "tagprobe: \"" + args.back() + "\": the metadata library crashed (Bad system call)\n";
  }
  args.push_back(copyFixture("base.mp3", cwd, "good.mp3"));
  out += banner(args.back()) + testing_support::baseMp3Report();
  RunOptions options;
  options.environment = testing_support::attackHook(0);
  const RunResult run = runTool(args, cwd.path(), options);
  EXPECT_EQ(run.out, out);
  EXPECT_EQ(run.err, err);
  EXPECT_EQ(run.status, 1);
}

// However a worker ends or whatever it sends, the file in progress gets the
// diagnostic, and the run goes on with the next argument in a new worker.
TEST(Sandbox, WhateverTheWorkerDoesItCostsOnlyTheFileInProgress) {
  if (testing_support::noWorkerMode()) GTEST_SKIP() << "what a worker does";
  const struct {
    const char* action;
    const char* budget;  // an option that shortens a budget, or ""
    std::string reason;
  } cases[] = {
      {"exit0", "", "the worker ended while reading it"},
      {"sigpipe", "", "the metadata library crashed (Broken pipe)"},
#ifndef TAGPROBE_SANITIZED
      // AddressSanitizer takes over free() and reports the fault its own way.
      {"bad-free", "", "the metadata library crashed (Aborted)"},
#endif
      {"forge", "", "the worker sent a malformed report"},
      // Budgets kept from outside: a worker cannot switch them off.
      {"untimed-spin", "--cpu-budget=0.5", "gave up after 0.5 s of CPU time"},
      {"futex", "--wall-budget=1", "gave up after 1 s waiting for it to be read"},
  };
  for (const auto& c : cases) {
    TempDir cwd;
    const std::string attack = std::string(c.action) + ".attack";
    copyFixture("base.mp3", cwd, attack);
    copyFixture("base.mp3", cwd, "first.mp3");
    copyFixture("base.mp3", cwd, "second.mp3");
    RunOptions options;
    options.environment = testing_support::attackHook();
    std::vector<std::string> args = {attack, "first.mp3", "second.mp3"};
    if (*c.budget) args.insert(args.begin(), c.budget);
    const RunResult run = runTool(args, cwd.path(), options);
    const std::string good = testing_support::baseMp3Report();
    EXPECT_EQ(run.out, banner(attack) + banner("first.mp3") + good + banner("second.mp3") + good)
        << c.action;
    EXPECT_EQ(run.err, "tagprobe: \"" + attack + "\": " + c.reason + "\n") << c.action;
    EXPECT_EQ(run.status, 1) << c.action;
  }
}

TEST(Sandbox, ItsTextCannotDriveATerminal) {
  TempDir cwd;
  copyFixture("base.mp3", cwd, "osc.attack");
  RunOptions options;
  options.environment = testing_support::attackHook();
  options.stdoutToTerminal = true;
  const RunResult run = runTool({"osc.attack"}, cwd.path(), options);
  EXPECT_EQ(run.out, banner("osc.attack") + titled("\\033]0;owned\\aosc"));
  EXPECT_EQ(run.out.find('\033'), std::string::npos);
}

// Without room for a worker, and asked to read here, there is no crash
// isolation, but the same layers confine the one process that then reads
// the files.
TEST(Sandbox, AsUserWithoutAWorkerAParserStillCannotEscape) {
  if (::geteuid() == 0) GTEST_SKIP() << "the process limit does not bind root";
  TempDir cwd, home;
  copyFixture("base.mp3", cwd, "exec.attack");
  RunOptions options;
  options.processLimit = 0;
  options.environment = testing_support::attackHook();
  options.environment.push_back("HOME=" + home.path());
  const RunResult run = runTool({"--isolation=none", "exec.attack"}, cwd.path(), options);
  EXPECT_EQ(run.err.find("no sandboxed reader"), std::string::npos) << run.err;
  EXPECT_TRUE(run.out.find("exec: failed (") != std::string::npos || run.signal == SIGSYS)
      << run.out << run.signal;
  EXPECT_TRUE(home.list().empty());
}

}  // namespace
