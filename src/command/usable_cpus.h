// How many CPUs the process may use: the readers a run starts by default.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tagprobe {

// The CPUs of this process's affinity mask, fewer where the CPU quota of its
// cgroup or of one above it allows less (cgroup v2 cpu.max, v1
// cpu.cfs_quota_us over cpu.cfs_period_us), rounded up; at least 1.
int usableCpus();

// The CPUs that a cgroup v2 cpu.max text allows ("50000 100000" is 0.5);
// none for "max", and for a text that is not two such numbers.
std::optional<double> cpuMaxQuota(std::string_view text);

// The same of cgroup v1's cpu.cfs_quota_us and cpu.cfs_period_us texts; none
// for a quota of -1.
std::optional<double> cfsQuota(std::string_view quota, std::string_view period);

// This process's cgroup, as /proc/self/cgroup (TEXT) names it, in the v2
// hierarchy for an empty CONTROLLER, else in the v1 hierarchy that has it.
std::optional<std::string> cgroupPath(std::string_view text, std::string_view controller);

// Where that hierarchy is mounted, as /proc/self/mountinfo (TEXT) says: the
// mount point, and the folder of the hierarchy it shows (its root).
struct CgroupMount {
  std::string point;
  std::string root;
};
std::optional<CgroupMount> cgroupMount(std::string_view text, std::string_view controller);

// The folder of the cgroup PATH under MOUNT's mount point; none when PATH is
// outside what MOUNT shows.
std::optional<std::string> cgroupFolder(const CgroupMount& mount, std::string_view path);

}  // namespace tagprobe
