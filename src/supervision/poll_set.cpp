/*
 * fds_ and owners_ grow in step, so that one index names the same entry in both; wait() walks them
 * together and copies those with events into ready_.
 */
#include "supervision/poll_set.h"

#include <algorithm>
#include <chrono>

namespace tagprobe {

void PollSet::clear() {
  fds_.clear();
  owners_.clear();
  ready_.clear();
}

void PollSet::add(int fd, short events, Owner owner, std::size_t index) {
  fds_.push_back({fd, events, 0});
  owners_.push_back({owner, index, events, 0});
}

bool PollSet::wait(Nanoseconds deadline) {
  ready_.clear();
  // A day at most, which an int of milliseconds holds whatever the budgets.
  const int timeout =
      millisecondsUntil(std::min(deadline, monotonicNow() + std::chrono::hours(24)));
  const int count = ::poll(fds_.data(), fds_.size(), timeout);
  if (count < 0) return false;
  // After a timeout count is 0: the loop is skipped and ready_ stays empty.
  for (std::size_t k = 0; count > 0 && k < fds_.size(); ++k) {
    if (fds_[k].revents == 0) continue;
    Ready one = owners_[k];
    one.revents = fds_[k].revents;
    ready_.push_back(one);
  }
  return true;
}

}  // namespace tagprobe
