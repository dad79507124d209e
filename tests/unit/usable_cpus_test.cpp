/*
 * Checks how many CPUs a run may use, from the texts the kernel gives. cgroupPath() finds the
 * process's group, cgroupMount() the mount of its hierarchy, cgroupFolder() joins both into a
 * folder, and cpuMaxQuota() and cfsQuota() read a quota as a number of CPUs.
 */
#include "command/usable_cpus.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <optional>
#include <string>

namespace tagprobe {
namespace {

// The quota is the first number over the second, so 50000 over 100000 is half a CPU; the word max
// means no quota.
TEST(UsableCpus, TheQuotaIsReadFromWhatTheKernelWritesAndNothingElse) {
  const struct {
    const char* text;
    std::optional<double> cpus;
  } cases[] = {
      {"max 100000\n", std::nullopt},
      {"50000 100000\n", 0.5},
      {"250000 100000", 2.5},
      {"  400000   100000 \n", 4.0},
      // Cut, damaged or nonsense: no quota, never a guess.
      {"", std::nullopt},
      {"50000", std::nullopt},
      {"50000 ", std::nullopt},
      {"50000 1000x0", std::nullopt},
      {"-1 100000", std::nullopt},
      {"50000 0", std::nullopt},
      {"50000 100000 7", std::nullopt},
      {"99999999999999999999999 100000", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(cpuMaxQuota(c.text), c.cpus) << c.text;
  // In the older hierarchy the two numbers come as separate texts, and -1 stands for no quota.
  EXPECT_EQ(cfsQuota("-1\n", "100000\n"), std::nullopt);
  EXPECT_EQ(cfsQuota("150000\n", "100000\n"), 1.5);
  EXPECT_EQ(cfsQuota("150000\n", "\n"), std::nullopt);
  EXPECT_EQ(cfsQuota("15x\n", "100000\n"), std::nullopt);
}

TEST(UsableCpus, TheCgroupIsFoundInEitherHierarchy) {
  // An empty controller name asks for the unified hierarchy, the line that starts with 0 and names
  // none.
  const std::string hybrid =
      "9:name=systemd:/user.slice\n"
      "4:cpu,cpuacct:/docker/abc\n"
      "1:memory:/m\n"
      "0::/user.slice/session-1.scope\n";
  EXPECT_EQ(cgroupPath(hybrid, ""), "/user.slice/session-1.scope");
  EXPECT_EQ(cgroupPath(hybrid, "cpu"), "/docker/abc");
  // Names are compared whole: cpu and cpuacct do not answer for cpuset.
  EXPECT_EQ(cgroupPath(hybrid, "cpuset"), std::nullopt);
  EXPECT_EQ(cgroupPath("0::/\n", ""), "/");
  // Cut lines name nothing.
  EXPECT_EQ(cgroupPath("0:", ""), std::nullopt);
  EXPECT_EQ(cgroupPath("0::", ""), std::nullopt);
  EXPECT_EQ(cgroupPath("4:cpu", "cpu"), std::nullopt);

  // The third line has an optional field, shared:9, before the dash, so what follows the dash
  // cannot be found by counting fields from the start.
  const std::string mounts =
      "36 27 0:32 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
      "37 36 0:33 /docker/abc /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu,cpuacct\n"
      "46 36 0:42 / /sys/fs/cgroup/unified rw,relatime shared:9 - cgroup2 cgroup2 rw\n";
  const auto v1 = cgroupMount(mounts, "cpu");
  ASSERT_TRUE(v1);
  EXPECT_EQ(v1->point, "/sys/fs/cgroup/cpu");
  EXPECT_EQ(v1->root, "/docker/abc");
  const auto v2 = cgroupMount(mounts, "");
  ASSERT_TRUE(v2);
  EXPECT_EQ(v2->point, "/sys/fs/cgroup/unified");
  EXPECT_EQ(cgroupMount(mounts, "cpuset"), std::nullopt);
  EXPECT_EQ(cgroupMount("46 36 0:42 / /sys/fs/cgroup rw - cgroup2", ""), std::nullopt);

  // A container shows its own cgroup as the root of the mount.
  EXPECT_EQ(cgroupFolder(*v1, "/docker/abc"), "/sys/fs/cgroup/cpu");
  EXPECT_EQ(cgroupFolder(*v1, "/docker/abc/inner/"), "/sys/fs/cgroup/cpu/inner");
  // The mount's root must match by whole path components, not as a mere prefix.
  EXPECT_EQ(cgroupFolder(*v1, "/docker/abcd"), std::nullopt);
  EXPECT_EQ(cgroupFolder(*v1, "/other"), std::nullopt);
  EXPECT_EQ(cgroupFolder(*v2, "/a/b"), "/sys/fs/cgroup/unified/a/b");
  EXPECT_EQ(cgroupFolder(*v2, "/"), "/sys/fs/cgroup/unified");
  EXPECT_EQ(cgroupFolder(*v2, "/a/../../etc"), std::nullopt);
}

TEST(UsableCpus, NeverMoreThanTheAffinityAllows) {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  ASSERT_EQ(::sched_getaffinity(0, sizeof cpus, &cpus), 0);
  const int usable = usableCpus();
  EXPECT_GE(usable, 1);
  EXPECT_LE(usable, CPU_COUNT(&cpus));
}

}  // namespace
}  // namespace tagprobe
