#include "support/processes.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <utility>

namespace testing_support {

ProcessState stateOf(pid_t pid) {
  ProcessState seen;
  std::string stat;
  {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::getline(in, stat);
  }
  // The command name may hold anything but ends at the last ')'.
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return seen;
  std::vector<std::string> fields;
  std::string field;
  for (std::size_t at = close + 2; at <= stat.size(); ++at) {
    if (at == stat.size() || stat[at] == ' ') {
      fields.push_back(field);
      field.clear();
    } else {
      field += stat[at];
    }
  }
  // Field 3 (state) is fields[0], field 4 (ppid) fields[1], fields 14 and 15
  // (utime, stime) fields[11] and [12], field 22 (starttime) fields[19].
  if (fields.size() < 20) return seen;
  seen.pid = pid;
  seen.state = fields[0].empty() ? '?' : fields[0][0];
  seen.parent = static_cast<pid_t>(std::atol(fields[1].c_str()));
  seen.started = std::strtoull(fields[19].c_str(), nullptr, 10);
  const unsigned long long ticks = std::strtoull(fields[11].c_str(), nullptr, 10) +
                                   std::strtoull(fields[12].c_str(), nullptr, 10);
  seen.cpuSeconds = static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  return seen;
}

std::size_t peakResidentBytes(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    // "VmHWM:     1234 kB"; a zombie has no such line.
    if (line.rfind("VmHWM:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
  }
  return 0;
}

std::vector<ProcessState> childrenOf(pid_t parent) {
  std::vector<ProcessState> children;
  DIR* proc = ::opendir("/proc");
  if (!proc) return children;
  while (const dirent* entry = ::readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atol(entry->d_name));
    if (pid <= 0) continue;
    const ProcessState seen = stateOf(pid);
    if (seen.pid > 0 && seen.parent == parent) children.push_back(seen);
  }
  ::closedir(proc);
  std::sort(children.begin(), children.end(), [](const ProcessState& a, const ProcessState& b) {
    return std::make_pair(a.started, a.pid) < std::make_pair(b.started, b.pid);
  });
  return children;
}

std::vector<ProcessState> helpersOf(pid_t tool, const std::string& role) {
  std::vector<ProcessState> helpers;
  // The kernel's own list of each thread's children: quick enough to catch
  // a helper in its first milliseconds, where a walk over /proc is not.
  const std::string tasks = "/proc/" + std::to_string(tool) + "/task";
  DIR* dir = ::opendir(tasks.c_str());
  if (!dir) return helpers;
  std::vector<pid_t> children;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    std::ifstream in(tasks + "/" + entry->d_name + "/children");
    for (pid_t child = 0; in >> child;) children.push_back(child);
  }
  ::closedir(dir);
  for (const pid_t child : children) {
    std::ifstream in("/proc/" + std::to_string(child) + "/cmdline");
    std::string first;
    std::getline(in, first, '\0');
    const ProcessState state = stateOf(child);
    // A zygote's readers carry its arguments too, but die with it: one left
    // to the tool is a zombie at once, or on its way to be.
    if (first == "tagprobe: " + role && state.pid > 0 && state.state != 'Z') {
      helpers.push_back(state);
    }
  }
  std::sort(helpers.begin(), helpers.end(), [](const ProcessState& a, const ProcessState& b) {
    return std::make_pair(a.started, a.pid) < std::make_pair(b.started, b.pid);
  });
  return helpers;
}

std::map<int, std::string> descriptorsOf(pid_t pid) {
  std::map<int, std::string> held;
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = ::opendir(fds.c_str());
  if (!dir) return held;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    char target[4096];
    const ssize_t got = ::readlink((fds + "/" + entry->d_name).c_str(), target, sizeof target - 1);
    // Closed since it was listed.
    if (got <= 0) continue;
    held[std::atoi(entry->d_name)] = std::string(target, static_cast<std::size_t>(got));
  }
  ::closedir(dir);
  return held;
}

}  // namespace testing_support
