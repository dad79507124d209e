#include "common/unique_fd.h"

#include <sys/syscall.h>

#include <algorithm>

namespace tagprobe {

void closeAll(std::vector<UniqueFd>& fds) {
  std::vector<int> numbers;
  numbers.reserve(fds.size());
  for (const UniqueFd& fd : fds) {
    if (fd) numbers.push_back(fd.get());
  }
  std::sort(numbers.begin(), numbers.end());
  // Each run of numbers that follow each other is closed with one call: the
  // range holds those descriptors and nothing else.
  std::vector<int> closed;
  for (std::size_t first = 0; first < numbers.size();) {
    std::size_t last = first;
    while (last + 1 < numbers.size() && numbers[last + 1] == numbers[last] + 1) ++last;
    if (last > first && ::syscall(SYS_close_range, static_cast<unsigned int>(numbers[first]),
                                  static_cast<unsigned int>(numbers[last]), 0) == 0) {
      closed.insert(closed.end(), numbers.begin() + static_cast<std::ptrdiff_t>(first),
                    numbers.begin() + static_cast<std::ptrdiff_t>(last) + 1);
    }
    first = last + 1;
  }
  for (UniqueFd& fd : fds) {
    if (fd && std::binary_search(closed.begin(), closed.end(), fd.get())) fd.release();
  }
  fds.clear();
}

}  // namespace tagprobe
