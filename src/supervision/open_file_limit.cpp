/*
 * Reads both limits, raises the soft one in a copy, and reports the old value when the raise is
 * refused.
 */
#include "supervision/open_file_limit.h"

#include <sys/resource.h>

#include <algorithm>

namespace tagprobe {

std::size_t raiseOpenFileLimit(std::size_t wanted) {
  rlimit limit = {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return wanted;
  const auto goal = static_cast<rlim_t>(wanted);
  if (limit.rlim_cur < goal) {
    rlimit raised = limit;
    // WANTED 4096 with a hard limit of 2048 asks for 2048.
    raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? goal : std::min(goal, limit.rlim_max);
    if (raised.rlim_cur > limit.rlim_cur && ::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
      limit = raised;
    }
  }
  return static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace tagprobe
