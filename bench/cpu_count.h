// The CPUs this process may run on, as the benchmark programs count them.
#pragma once

#include <sched.h>

#include <algorithm>
#include <thread>

namespace bench {

// The CPUs of the affinity mask, or what the system has where there is none.
inline unsigned cpuCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    return static_cast<unsigned>(CPU_COUNT(&set));
  }
  return std::max(1U, std::thread::hardware_concurrency());
}

}  // namespace bench
