#include "read_ahead.h"

#include <fcntl.h>
#include <sys/resource.h>

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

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

// What the reader and the opening thread share. The thread holds it too, so
// that it may outlive the ReadAhead while stuck in an open that never
// returns; the process ends around it.
struct ReadAhead::Shared {
  const char* const* paths;
  int end;
  long maxDescriptors = descriptorLimit();
  std::mutex lock;
  std::condition_variable wake;
  int taken = -1;  // the last index handed out: nothing up to it is opened
  int next = 0;    // the first index the thread has not considered
  int wanted = 0;  // the thread opens up to here
  bool stop = false;
  bool opening = false;  // the thread is inside an open, which may never return
  std::vector<OpenedFile> slots = std::vector<OpenedFile>(kSlots);  // by index % kSlots
  std::vector<int> indexOf = std::vector<int>(kSlots, -1);

  Shared(const char* const* paths_, int end_) : paths(paths_), end(end_) {}

  void run() {
    std::unique_lock<std::mutex> held(lock);
    for (;;) {
      wake.wait(held, [&] { return stop || next < wanted; });
      if (stop) return;
      const int index = next++;
      opening = true;
      held.unlock();
      std::string ignored;  // a file that cannot be opened now says why at its turn
      OpenedFile file = openInput(paths[index], ignored);
      const bool keep = file.fd && file.fd.get() + kHeadroom < maxDescriptors;
      if (keep) {
        ::posix_fadvise(file.fd.get(), 0, kSpan, POSIX_FADV_WILLNEED);
        if (file.size > kSpan) {
          ::posix_fadvise(file.fd.get(), file.size - kSpan, kSpan, POSIX_FADV_WILLNEED);
        }
      }
      held.lock();
      opening = false;
      // A file whose turn came while it was being opened was opened by the
      // reader itself.
      if (keep && index > taken) {
        const int slot = index % kSlots;
        slots[slot] = std::move(file);
        indexOf[slot] = index;
      }
    }
  }
};

ReadAhead::ReadAhead(const char* const* paths, int end)
    : shared_(std::make_shared<Shared>(paths, end)) {
  try {
    opener_ = std::thread([shared = shared_] { shared->run(); });
  } catch (const std::system_error&) {
    // No room for a thread (a process limit): no reading ahead, nothing worse.
    shared_->stop = true;
  }
}

ReadAhead::~ReadAhead() {
  bool stuck = false;
  {
    const std::lock_guard<std::mutex> held(shared_->lock);
    shared_->stop = true;
    stuck = shared_->opening;
  }
  shared_->wake.notify_one();
  if (!opener_.joinable()) return;
  // A thread stuck in an open is left to end with the process; any other
  // ends now, so that the process ends with no thread but its own (the leak
  // check at exit of sanitized builds traces only that one).
  if (stuck) {
    opener_.detach();
  } else {
    opener_.join();
  }
}

OpenedFile ReadAhead::take(int index) {
  Shared& shared = *shared_;
  OpenedFile file;
  bool wakeThread = false;
  {
    const std::lock_guard<std::mutex> held(shared.lock);
    const int slot = index % kSlots;
    if (shared.indexOf[slot] == index) {
      file = std::move(shared.slots[slot]);
      shared.indexOf[slot] = -1;
    }
    shared.taken = index;
    if (shared.next <= index) shared.next = index + 1;
    shared.wanted = std::min(shared.end, index + 1 + kWindow);
    // Woken for half a window at a time, not for every file: each wake-up is
    // a system call on both sides.
    wakeThread = shared.wanted - shared.next >= kWindow / 2 ||
                 (shared.wanted == shared.end && shared.next < shared.end);
  }
  if (wakeThread) shared.wake.notify_one();
  if (!file.fd) return file;
  // The path may have been renamed over, or the file rewritten, since.
  struct stat now = {};
  if (::stat(shared.paths[index], &now) != 0 || now.st_dev != file.device ||
      now.st_ino != file.inode || !S_ISREG(now.st_mode)) {
    return {};
  }
  file.size = now.st_size;
  return file;
}

}  // namespace tagprobe
