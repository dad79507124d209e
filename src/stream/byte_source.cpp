/*
 * Serves bytes at any offset from a descriptor or from memory, and through Scanner front to back
 * from a window in memory. A read that comes back short is no exception here: callers compare the
 * count they get with the one they asked for.
 */
#include "stream/byte_source.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tagprobe {

std::size_t FdSource::readAt(std::uint64_t offset, unsigned char* into, std::size_t count) {
  std::size_t done = 0;
  while (done < count && offset + done < size_) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(count - done, size_ - offset - done));
    // pread leaves the descriptor's own position alone. It may return less than asked, hence the
    // loop.
    const ssize_t got = ::pread(fd_, into + done, want, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      if (error_ == 0) error_ = errno;
      break;
    }
    if (got == 0) break;  // shrunk since: it ends here now
    done += static_cast<std::size_t>(got);
  }
  return done;
}

std::size_t MemorySource::readAt(std::uint64_t offset, unsigned char* into, std::size_t count) {
  // Must come before the subtraction below, which would wrap for an offset past the end.
  if (offset >= bytes_.size()) return 0;
  const std::size_t got = std::min<std::size_t>(count, bytes_.size() - offset);
  std::memcpy(into, bytes_.data() + offset, got);
  return got;
}

Scanner::Scanner(ByteSource& source, std::uint64_t start, std::uint64_t end)
    : source_(source), end_(std::min(end, source.size())) {
  // Set here and not in the initializer list: offset_ is declared before end_ and would be
  // initialized while end_ had no value yet.
  offset_ = std::min(start, end_);
}

const unsigned char* Scanner::look(std::size_t count) {
  if (count > kWindow || count > left()) return nullptr;
  if (offset_ >= windowStart_ && offset_ + count <= windowStart_ + windowBytes_) {
    return window_.data() + (offset_ - windowStart_);
  }
  // Allocated on the first look() that needs it, and no larger than end_ for a small file.
  if (window_.empty())
    window_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, end_)));
  const std::size_t want =
      static_cast<std::size_t>(std::min<std::uint64_t>(window_.size(), left()));
  // The window is refilled from offset_ on, overwriting what an earlier look() returned, so use
  // those bytes before the next call.
  windowStart_ = offset_;
  windowBytes_ = source_.readAt(offset_, window_.data(), want);
  if (windowBytes_ < count) return nullptr;
  return window_.data();
}

// Limiting the step to left() keeps offset_ from wrapping or passing end_, on which left() relies.
void Scanner::skip(std::uint64_t count) { offset_ += std::min(count, left()); }

void Scanner::seek(std::uint64_t offset) { offset_ = std::min(offset, end_); }

}  // namespace tagprobe
