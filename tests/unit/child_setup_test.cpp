#include "common/child_setup.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using tagprobe::keepOnlyDescriptors;
using tagprobe::stayOnThisCpu;

std::vector<int> cpusOf(const cpu_set_t& set) {
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(static_cast<std::size_t>(cpu), &set)) cpus.push_back(cpu);
  }
  return cpus;
}

// Run in a child, whose CPUs the test's own never become: with CPUS as its
// mask, stayOnThisCpu() leaves it one CPU, one of CPUS, the one it runs on.
// The exit status says which of these failed.
int stayIn(const std::vector<int>& cpus) {
  const pid_t child = ::fork();
  if (child == 0) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (const int cpu : cpus) CPU_SET(static_cast<std::size_t>(cpu), &set);
    if (::sched_setaffinity(0, sizeof set, &set) != 0) ::_exit(10);
    stayOnThisCpu();
    cpu_set_t now;
    CPU_ZERO(&now);
    if (::sched_getaffinity(0, sizeof now, &now) != 0) ::_exit(11);
    const std::vector<int> left = cpusOf(now);
    if (left.size() != 1) ::_exit(12);
    if (!CPU_ISSET(static_cast<std::size_t>(left[0]), &set)) ::_exit(13);
    if (::sched_getcpu() != left[0]) ::_exit(14);
    ::_exit(0);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(ChildSetup, LeavesTheProcessTheOneCpuItRunsOnWithinItsMask) {
  cpu_set_t own;
  CPU_ZERO(&own);
  ASSERT_EQ(::sched_getaffinity(0, sizeof own, &own), 0);
  const std::vector<int> all = cpusOf(own);
  ASSERT_FALSE(all.empty());
  const struct {
    const char* what;
    std::vector<int> cpus;
  } cases[] = {
      {"every CPU the test may use", all},
      {"the last of them alone", {all.back()}},
      {"the first and the last", {all.front(), all.back()}},
  };
  for (const auto& c : cases) EXPECT_EQ(stayIn(c.cpus), 0) << c.what;
}

// Run in a child holding descriptors at scattered numbers, some of them
// where the kept ones are to go: keepOnlyDescriptors() leaves it the kept
// ones at 3, 4, … in order, standard input and output on /dev/null, and
// nothing else at all. The exit status says which of these failed.
int keepIn(int scattered) {
  const pid_t child = ::fork();
  if (child == 0) {
    int ends[2];
    if (::pipe(ends) != 0) ::_exit(10);
    int sock[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sock) != 0) ::_exit(10);
    for (int k = 0; k < scattered; ++k) {
      if (::fcntl(ends[0], k % 2 ? F_DUPFD : F_DUPFD_CLOEXEC, 3 + 7 * k) < 0) ::_exit(11);
    }
    // Copies of what is kept, to tell them by after the move.
    const int keptPipe = ::fcntl(ends[1], F_DUPFD, 500);
    const int keptSocket = ::fcntl(sock[0], F_DUPFD, 501);
    const int devNull = ::open("/dev/null", O_RDONLY);
    if (keptPipe < 0 || keptSocket < 0 || devNull < 0) ::_exit(12);
    // Compared before the move, which closes these.
    struct stat pipeSeen = {}, socketSeen = {}, nullSeen = {};
    ::fstat(keptPipe, &pipeSeen);
    ::fstat(keptSocket, &socketSeen);
    ::fstat(devNull, &nullSeen);
    keepOnlyDescriptors({ends[1], sock[0]});
    const auto is = [](int fd, const struct stat& seen) {
      struct stat now = {};
      return ::fstat(fd, &now) == 0 && now.st_dev == seen.st_dev && now.st_ino == seen.st_ino;
    };
    if (!is(3, pipeSeen) || !is(4, socketSeen)) ::_exit(13);
    if (!is(0, nullSeen) || !is(1, nullSeen)) ::_exit(14);
    for (int fd = 5; fd < 1024; ++fd) {
      if (::fcntl(fd, F_GETFD) != -1) ::_exit(15);
    }
    ::_exit(0);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(ChildSetup, LeavesTheKeptOnesFromThreeInOrderAndNothingElse) {
  const struct {
    const char* what;
    int scattered;
  } cases[] = {
      {"nothing else open", 0},
      {"one where the first kept one goes", 1},
      {"many, from where the kept ones go on", 40},
  };
  for (const auto& c : cases) EXPECT_EQ(keepIn(c.scattered), 0) << c.what;
}

}  // namespace
