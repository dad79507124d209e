// A file descriptor owned by scope.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

namespace tagprobe {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

  // Gives up ownership without closing.
  int release() { return std::exchange(fd_, -1); }

  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

  // Closes now and returns close(2)'s errno, or 0: a write can fail only here
  // on some file systems.
  int close() {
    const int result = fd_ >= 0 ? ::close(release()) : 0;
    return result == 0 ? 0 : errno;
  }

 private:
  int fd_ = -1;
};

// Closes every descriptor of FDS and empties it: one call for each run of
// numbers that follow each other, as those of files opened or taken one
// after the other mostly do; one by one on a kernel without close_range().
void closeAll(std::vector<UniqueFd>& fds);

}  // namespace tagprobe
