#include "common/child_setup.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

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

TEST(StayOnThisCpu, LeavesTheProcessTheOneCpuItRunsOnWithinItsMask) {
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

}  // namespace
