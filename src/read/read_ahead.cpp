#include "read_ahead.h"

#include <fcntl.h>
#include <sys/resource.h>

namespace tagprobe {

namespace {

constexpr int kSlots = ReadAhead::kWindow + 1;

// Descriptors left free for the file being reported and its cover, whatever
// the read-ahead holds: under a low RLIMIT_NOFILE it opens fewer files ahead
// rather than make the current one fail.
constexpr long kHeadroom = 8;

long descriptorLimit() {
  rlimit limit = {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1L << 20;
  return static_cast<long>(limit.rlim_cur);
}

}  // namespace

ReadAhead::ReadAhead(const char* const* paths, int end)
    : paths_(paths),
      end_(end),
      descriptorLimit_(descriptorLimit()),
      ahead_(kSlots),
      indexOf_(kSlots, -1) {}

void ReadAhead::openAhead(int index) {
  std::string ignored;  // a file that cannot be opened now says why at its turn
  OpenedFile file = openInput(paths_[index], ignored);
  if (!file.fd || file.fd.get() + kHeadroom >= descriptorLimit_) return;
  ::posix_fadvise(file.fd.get(), 0, kSpan, POSIX_FADV_WILLNEED);
  if (file.size > kSpan) {
    ::posix_fadvise(file.fd.get(), file.size - kSpan, kSpan, POSIX_FADV_WILLNEED);
  }
  const int slot = index % kSlots;
  ahead_[slot] = std::move(file);
  indexOf_[slot] = index;
}

OpenedFile ReadAhead::take(int index) {
  OpenedFile taken;
  const int slot = index % kSlots;
  if (indexOf_[slot] == index) {
    taken = std::move(ahead_[slot]);
    indexOf_[slot] = -1;
  }
  if (next_ <= index) next_ = index + 1;
  for (; next_ < end_ && next_ <= index + kWindow; ++next_) openAhead(next_);
  return taken;
}

}  // namespace tagprobe
