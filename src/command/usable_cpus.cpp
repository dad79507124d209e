/*
 * Starts from the scheduler's affinity mask and lowers that count to the tightest CPU quota set on
 * the process's cgroup or the ones above it. usableCpus reads the two /proc/self texts once and
 * passes both to cgroupQuota, first for v2, then for v1. There cgroupPath and cgroupMount parse
 * them, cgroupFolder joins the results into a folder, and the walk reads quota files from it
 * upward. Whatever cannot be read or parsed becomes nullopt and sets no limit, so the mask's count
 * stands.
 */
#include "command/usable_cpus.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <vector>

#include "common/run_config.h"
#include "common/unique_fd.h"

namespace tagprobe {

namespace {

// The files read here are a few lines; mountinfo a few hundred.
constexpr std::size_t kMostBytes = std::size_t{1} << 20;

// The text of a small file of the kernel's, or none.
std::optional<std::string> readSmall(const std::string& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string text;
  char chunk[4096];
  // A text that reaches the cap before its end is seen gives none instead of a cut-off text, whose
  // last line could be misread.
  while (text.size() < kMostBytes) {
    const ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) return text;
    text.append(chunk, static_cast<std::size_t>(got));
  }
  return std::nullopt;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return text;
}

// A whole decimal number, with an optional minus sign.
std::optional<long long> number(std::string_view text) {
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops quietly at the first character that is no digit, so comparing the end refuses
  // "100x"; a number too large for long long comes back as an error.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  return value;
}

// A quota of -1, v1's way of saying unlimited, gives none, and a period of 0 never becomes a
// divisor.
std::optional<double> ratio(std::optional<long long> quota, std::optional<long long> period) {
  if (!quota || !period || *quota <= 0 || *period <= 0) return std::nullopt;
  return static_cast<double>(*quota) / static_cast<double>(*period);
}

// The fields of LINE, split at blanks.
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  while (!line.empty()) {
    const std::size_t start = line.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    line.remove_prefix(start);
    const std::size_t end = std::min(line.find(' '), line.size());
    out.push_back(line.substr(0, end));
    line.remove_prefix(end);
  }
  return out;
}

// Calls EACH with every line of TEXT.
template <typename Each>
void forEachLine(std::string_view text, Each each) {
  while (!text.empty()) {
    // A last line without a newline ends at the text's end, and the min() below keeps the removal
    // within what is left.
    const std::size_t end = std::min(text.find('\n'), text.size());
    each(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
}

// Whether the comma-separated LIST holds WORD.
bool listHas(std::string_view list, std::string_view word) {
  for (;;) {
    const std::size_t comma = list.find(',');
    // Compares whole entries, so "cpu" is found in "cpu,cpuacct" but not in "cpuset".
    if (list.substr(0, comma) == word) return true;
    if (comma == std::string_view::npos) return false;
    list.remove_prefix(comma + 1);
  }
}

int affinityCpus() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  // The call fails, for one, where the kernel's mask is wider than cpu_set_t; the count is then 1.
  if (::sched_getaffinity(0, sizeof cpus, &cpus) != 0) return 1;
  return std::max(1, CPU_COUNT(&cpus));
}

// The least quota on the way from this process's cgroup up to the root of
// its hierarchy (v2 for an empty CONTROLLER, else v1's "cpu"), or none.
std::optional<double> cgroupQuota(std::string_view controller, const std::string& cgroups,
                                  const std::string& mounts) {
  const std::optional<std::string> path = cgroupPath(cgroups, controller);
  const std::optional<CgroupMount> mount = cgroupMount(mounts, controller);
  if (!path || !mount) return std::nullopt;
  std::optional<std::string> folder = cgroupFolder(*mount, *path);
  std::optional<double> least;
  // With the mount point /sys/fs/cgroup and the path /a/b this reads a/b, then a, then the mount
  // point itself. Each level counts because a parent may allow less: 2 below and 1.5 above gives
  // 1.5.
  while (folder) {
    std::optional<double> quota;
    if (controller.empty()) {
      if (const auto text = readSmall(*folder + "/cpu.max")) quota = cpuMaxQuota(*text);
    } else {
      const auto text = readSmall(*folder + "/cpu.cfs_quota_us");
      const auto period = readSmall(*folder + "/cpu.cfs_period_us");
      if (text && period) quota = cfsQuota(*text, *period);
    }
    if (quota && (!least || *quota < *least)) least = quota;
    if (*folder == mount->point) break;
    folder = folder->substr(0, folder->rfind('/'));
    if (folder->size() < mount->point.size()) break;
  }
  return least;
}

}  // namespace

std::optional<double> cpuMaxQuota(std::string_view text) {
  const std::vector<std::string_view> parts = fields(trimmed(text));
  if (parts.size() != 2 || parts[0] == "max") return std::nullopt;
  return ratio(number(parts[0]), number(parts[1]));
}

std::optional<double> cfsQuota(std::string_view quota, std::string_view period) {
  return ratio(number(trimmed(quota)), number(trimmed(period)));
}

std::optional<std::string> cgroupPath(std::string_view text, std::string_view controller) {
  std::optional<std::string> found;
  // Each line: ID:CONTROLLERS:PATH, the v2 hierarchy's as 0::PATH.
  forEachLine(text, [&](std::string_view line) {
    const std::size_t first = line.find(':');
    if (first == std::string_view::npos) return;
    const std::size_t second = line.find(':', first + 1);
    if (second == std::string_view::npos) return;
    const std::string_view id = line.substr(0, first);
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string_view path = line.substr(second + 1);
    // The first line that fits wins. Only the first two colons split a line, so a path may hold
    // colons itself.
    if (path.empty() || path.front() != '/' || found) return;
    if (controller.empty() ? id == "0" && controllers.empty() : listHas(controllers, controller)) {
      found = std::string(path);
    }
  });
  return found;
}

std::optional<CgroupMount> cgroupMount(std::string_view text, std::string_view controller) {
  std::optional<CgroupMount> found;
  // Each line: ID PARENT DEV ROOT POINT OPTIONS [TAGS...] - TYPE SOURCE SUPER.
  forEachLine(text, [&](std::string_view line) {
    if (found) return;
    const std::vector<std::string_view> parts = fields(line);
    // The number of optional tags varies, so the fields after them are found from the dash: type,
    // source, then the super options, where v1 names its controllers.
    const auto dash = std::find(parts.begin(), parts.end(), "-");
    if (parts.size() < 6 || dash == parts.end() || parts.end() - dash < 4) return;
    const std::string_view type = dash[1];
    const bool fits =
        controller.empty() ? type == "cgroup2" : type == "cgroup" && listHas(dash[3], controller);
    if (fits) found = CgroupMount{std::string(parts[4]), std::string(parts[3])};
  });
  return found;
}

std::optional<std::string> cgroupFolder(const CgroupMount& mount, std::string_view path) {
  std::string_view root = mount.root;
  // Emptied so that the path keeps its leading slash: root "/" and path "/a" leave "/a".
  if (root == "/") root = "";
  if (path.substr(0, root.size()) != root) return std::nullopt;
  std::string_view below = path.substr(root.size());
  // The root must end at a folder boundary: root "/a" is a prefix of "/ab", but the "b" left over
  // is no folder below it.
  if (!below.empty() && below.front() != '/') return std::nullopt;
  while (!below.empty() && below.back() == '/') below.remove_suffix(1);
  // The kernel shows such a path for a cgroup outside the root of the process's cgroup namespace;
  // followed, it would lead out of the mount.
  if (below.find("/..") != std::string_view::npos) return std::nullopt;
  return mount.point + std::string(below);
}

int usableCpus() {
  int cpus = affinityCpus();
  const std::optional<std::string> cgroups = readSmall("/proc/self/cgroup");
  const std::optional<std::string> mounts = readSmall("/proc/self/mountinfo");
  if (cgroups && mounts) {
    for (const std::string_view controller : {std::string_view(), std::string_view("cpu")}) {
      if (const auto quota = cgroupQuota(controller, *cgroups, *mounts)) {
        // Rounded up, so a quota of 2.5 on 8 CPUs gives 3 and one of 0.5 gives 1.
        cpus = std::min(cpus, std::max(1, static_cast<int>(std::ceil(*quota))));
      }
    }
  }
  return std::min(cpus, kMaxJobs);
}

}  // namespace tagprobe
