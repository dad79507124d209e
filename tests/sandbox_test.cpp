// A parser taken over by a crafted file, played by a preloaded hook, tries
// what an attacker would; the worker's sandbox must stop every forbidden
// action, either by failing it or by killing the worker, which the
// supervisor then reports like a crash, and the run goes on.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/landlock.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support.h"
#include "unique_fd.h"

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

bool kernelHasLandlock() {
  return ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION) > 0;
}

TEST(Sandbox, ATakenOverParserCanReadButNotRunConnectWriteElsewhereOrSignal) {
  if (!kernelHasLandlock()) GTEST_SKIP() << "this kernel has no Landlock";
  TempDir cwd, inputs, home, secrets;
  writeFile(secrets / "readable", "fine to read");

  // A TCP port on loopback that nobody should reach.
  const tagprobe::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  ASSERT_EQ(::listen(listener.get(), 4), 0);

  const char* actions[] = {"exec",   "connect", "write-beside", "write-home",
                           "unlink", "ptrace",  "kill",         "read"};
  std::vector<std::string> args;
  for (const char* action : actions) {
    args.push_back(copyFixture("base.mp3", inputs, std::string(action) + ".attack"));
  }
  args.push_back(copyFixture("base.mp3", inputs, "good.mp3"));
  const std::string original = readFile(inputs / "unlink.attack");

  RunOptions options;
  options.environment = testing_support::attackHook();
  options.environment.push_back("HOME=" + home.path());
  options.environment.push_back("TAGPROBE_ATTACK_READ=" + secrets / "readable");
  options.environment.push_back("TAGPROBE_ATTACK_PORT=" + std::to_string(ntohs(address.sin_port)));
  const RunResult run = runTool(args, cwd.path(), options);

  // The allowed read worked; every forbidden action failed or killed.
  EXPECT_NE(run.out.find("read: fine to read\nread: done\n"), std::string::npos) << run.out;
  for (const char* action : actions) {
    if (std::string(action) == "read") continue;
    const std::string path = inputs / (std::string(action) + ".attack");
    const bool failed = run.out.find(std::string(action) + ": failed (") != std::string::npos;
    const bool killed = run.err.find("tagprobe: \"" + path +
                                     "\": the metadata library crashed (") != std::string::npos;
    EXPECT_TRUE(failed || killed) << action << "\n" << run.out << run.err;
    EXPECT_EQ(run.out.find(std::string(action) + ": done"), std::string::npos) << action;
  }
  // The supervisor lived on, and the run went on to the last file.
  EXPECT_NE(run.out.find(banner(args.back()) + testing_support::baseMp3Report()), std::string::npos)
      << run.out;
  EXPECT_EQ(run.status, 1);
  // Nothing outside the working directory changed, and nobody connected.
  EXPECT_EQ(inputs.list().size(), args.size());
  EXPECT_EQ(readFile(inputs / "unlink.attack"), original);
  EXPECT_TRUE(home.list().empty());
  EXPECT_FALSE(exists(inputs / "planted"));
  EXPECT_LT(::accept(listener.get(), nullptr, nullptr), 0);
  EXPECT_TRUE(cwd.list().empty());
}

}  // namespace
