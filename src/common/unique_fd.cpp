#include "common/unique_fd.h"

#include <sys/syscall.h>

#include <algorithm>
#include <climits>

namespace tagprobe {

void closeAll(std::vector<UniqueFd>& fds) {
  int lowest = INT_MAX;
  int highest = -1;
  int open = 0;
  for (const UniqueFd& fd : fds) {
    if (!fd) continue;
    lowest = std::min(lowest, fd.get());
    highest = std::max(highest, fd.get());
    ++open;
  }
  // Every number from the lowest to the highest is one of FDS: the range
  // closes those and nothing else.
  if (open > 1 && highest - lowest + 1 == open &&
      ::syscall(SYS_close_range, static_cast<unsigned int>(lowest),
                static_cast<unsigned int>(highest), 0) == 0) {
    for (UniqueFd& fd : fds) fd.release();
  }
  fds.clear();
}

}  // namespace tagprobe
