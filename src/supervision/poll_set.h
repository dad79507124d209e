// One poll() over the channels of the pool's processes, each descriptor with
// the owner its events are for, so that no owner is told by arithmetic.
#pragma once

#include <poll.h>

#include <cstddef>
#include <vector>

#include "common/clock.h"

namespace tagprobe {

class PollSet {
 public:
  enum class Owner : unsigned char {
    kRecords,   // a reader's records; INDEX its place
    kRequests,  // a reader's requests, to be written; INDEX its place
    kOpener,
    kZygote,  // INDEX which
    kList,    // the list of files the run reads
  };
  struct Ready {
    Owner owner;
    std::size_t index;
    short events;  // what was asked for
    short revents;
  };

  // Empties the set, keeping its room.
  void clear();
  void add(int fd, short events, Owner owner, std::size_t index = 0);
  bool empty() const { return fds_.empty(); }

  // Waits until one is ready or DEADLINE passes, a day at most; then READY
  // holds the ones with events, in the order added. False when poll()
  // failed (EINTR: a signal came).
  bool wait(Nanoseconds deadline);
  const std::vector<Ready>& ready() const { return ready_; }

 private:
  std::vector<pollfd> fds_;
  std::vector<Ready> owners_;
  std::vector<Ready> ready_;
};

}  // namespace tagprobe
