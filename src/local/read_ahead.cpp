#include "local/read_ahead.h"

#include <fcntl.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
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

// The lowest descriptor free now, which is where the next open lands.
long lowestFreeDescriptor() {
  const UniqueFd probe(::open("/", O_PATH | O_CLOEXEC));
  return probe ? probe.get() : -1;
}

}  // namespace

// What the reader and the opening thread share. The thread holds it too, so
// that it may outlive the ReadAhead while stuck in an open that never
// returns; the process ends around it.
struct ReadAhead::Shared {
  std::deque<std::string> paths;  // from index base on
  int base;
  int end;  // one past the last index added
  long maxDescriptors = descriptorLimit();
  std::mutex lock;
  std::condition_variable wake;
  std::condition_variable idle;  // an open has returned
  int taken;                     // the last index handed out: nothing up to it is opened
  int next;                      // the first index the thread has not considered
  int wanted = 0;                // the thread opens up to here
  bool stop = false;
  bool opening = false;  // the thread is inside an open, which may never return
  ReadHints hints;
  std::vector<OpenedFile> slots = std::vector<OpenedFile>(kSlots);  // by index % kSlots
  std::vector<int> indexOf = std::vector<int>(kSlots, -1);

  explicit Shared(int first) : base(first), end(first), taken(first - 1), next(first) {}

  const std::string& pathOf(int index) const {
    return paths[static_cast<std::size_t>(index - base)];
  }

  void run() {
    std::unique_lock<std::mutex> held(lock);
    for (;;) {
      wake.wait(held, [&] { return stop || next < std::min(wanted, end); });
      if (stop) return;
      const int index = next++;
      const std::string path = pathOf(index);
      opening = true;
      held.unlock();
      std::string ignored;  // a file that cannot be opened now says why at its turn
      OpenedFile file = openInput(path.c_str(), ignored);
      const bool keep = file.fd && file.fd.get() + kHeadroom < maxDescriptors;
      if (keep) hints.hint(file);
      held.lock();
      opening = false;
      idle.notify_all();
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

ReadAhead::ReadAhead(int first) : shared_(std::make_shared<Shared>(first)) {
  // Opening a file takes two descriptors for a moment. Where the limit leaves
  // too few free to keep any file open ahead, the thread would only take
  // them from the file being reported or its cover: it is not started.
  const long lowest = lowestFreeDescriptor();
  if (lowest < 0 || lowest + kHeadroom >= shared_->maxDescriptors) {
    shared_->stop = true;
    return;
  }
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
    std::unique_lock<std::mutex> held(shared_->lock);
    shared_->stop = true;
    // An open in progress on a disk that answers returns at once; one that
    // takes a second is taken for stuck.
    shared_->idle.wait_for(held, std::chrono::seconds(1), [&] { return !shared_->opening; });
    stuck = shared_->opening;
  }
  shared_->wake.notify_one();
  if (!opener_.joinable()) return;
  // A thread stuck in an open is left to end with the process; any other
  // ends now, so that the process ends with no thread but its own.
  if (stuck) {
    opener_.detach();
  } else {
    opener_.join();
  }
}

void ReadAhead::add(std::string path) {
  const std::lock_guard<std::mutex> held(shared_->lock);
  shared_->paths.push_back(std::move(path));
  ++shared_->end;
}

OpenedFile ReadAhead::take(int index) {
  Shared& shared = *shared_;
  OpenedFile file;
  std::string path;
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
    shared.wanted = index + 1 + kWindow;
    // Paths of files reported already are no longer needed, but this one's.
    while (shared.base < index && !shared.paths.empty()) {
      shared.paths.pop_front();
      ++shared.base;
    }
    path = index < shared.end ? shared.pathOf(index) : std::string();
    // Woken once fewer than half a window is open ahead, not for every file:
    // each wake-up is a system call on both sides.
    const int openedAhead = shared.next - 1 - index;
    wakeThread = shared.next < std::min(shared.wanted, shared.end) && openedAhead < kWindow / 2;
  }
  if (wakeThread) shared.wake.notify_one();
  if (!file.fd) return file;
  // The file may have grown or shrunk since: it is read to the end it has
  // now. A path renamed over since still reads the file it named when it
  // was opened, as a worker does with the descriptor it is handed.
  struct stat now = {};
  if (::fstat(file.fd.get(), &now) != 0) return {};
  file.size = now.st_size;
  return file;
}

}  // namespace tagprobe
