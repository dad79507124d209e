#include "isolation/opener.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "isolation/budgets.h"
#include "isolation/child_setup.h"
#include "isolation/descriptor_passing.h"
#include "isolation/frames.h"

namespace tagprobe {

namespace {

// What an answer starts with; the reason why the file could not be opened
// follows.
struct AnswerHead {
  std::uint64_t seq;
  std::int64_t size;
  std::uint64_t device;
  std::uint64_t inode;
};
static_assert(sizeof(AnswerHead) + 4096 == Opener::kAnswerBytes, "an answer's head and reason");

// A request, or answer, whose seq has this bit is a look-up, not an open.
constexpr std::uint64_t kLookUp = std::uint64_t{1} << 63;

// How long an open may take before the thread making it is taken for stuck,
// and another is started so that the files behind it go on.
constexpr auto kStuckOpen = std::chrono::seconds(1);
// The most threads the opener keeps, stuck ones included.
constexpr std::size_t kMaxThreads = 64;

// Sends BYTES and FDS on CHANNEL, waiting while the supervisor has not taken
// the ones before; the supervisor gone, the opener ends.
void sendAnswer(int channel, const std::string& bytes, const std::vector<int>& fds) {
  for (;;) {
    if (sendPacket(channel, bytes, fds) >= 0) return;
    const int error = errno;
    // Too many descriptors in flight for this user: the supervisor takes
    // them soon.
    if (error != EAGAIN && error != ETOOMANYREFS) ::_exit(0);
    pollfd writable = {channel, POLLOUT, 0};
    ::poll(&writable, 1, error == EAGAIN ? -1 : 1);
  }
}

void answer(int channel, const OpenedInput& opened) {
  const AnswerHead head = {opened.seq, static_cast<std::int64_t>(opened.file.size),
                           static_cast<std::uint64_t>(opened.file.device),
                           static_cast<std::uint64_t>(opened.file.inode)};
  std::string bytes(reinterpret_cast<const char*>(&head), sizeof head);
  bytes += opened.reason;
  std::vector<int> fds;
  if (opened.file.fd) fds.push_back(opened.file.fd.get());
  sendAnswer(channel, bytes, fds);
}

// Answers the look-up of PATH as SEQ: the head's size is how many files it
// names (0 to 2), the first in the head, the second after it.
void answerLookUp(int channel, std::uint64_t seq, const char* path) {
  AnswerHead head = {seq, 0, 0, 0};
  std::string second;
  struct stat entry = {};
  if (::lstat(path, &entry) == 0) {
    head = {seq, 1, static_cast<std::uint64_t>(entry.st_dev),
            static_cast<std::uint64_t>(entry.st_ino)};
    struct stat target = {};
    if (S_ISLNK(entry.st_mode) && ::stat(path, &target) == 0) {
      head.size = 2;
      const std::uint64_t ids[] = {static_cast<std::uint64_t>(target.st_dev),
                                   static_cast<std::uint64_t>(target.st_ino)};
      second.assign(reinterpret_cast<const char*>(ids), sizeof ids);
    }
  }
  sendAnswer(channel, std::string(reinterpret_cast<const char*>(&head), sizeof head) + second, {});
}

class OpenerRun {
 public:
  OpenerRun(int channel, std::size_t threads) : channel_(channel), wanted_(threads) {}

  [[noreturn]] void run() {
    for (std::size_t k = 0; k < wanted_; ++k) addThread();
    std::string packet;
    FrameBuffer frames;
    for (;;) {
      pollfd readable = {channel_, POLLIN, 0};
      ::poll(&readable, 1, 250);
      std::vector<UniqueFd> none;
      const ssize_t got = receivePacket(channel_, packet, kMaxPacketBytes, none);
      if (got == 0 || (got < 0 && errno != EAGAIN)) ::_exit(0);
      if (got > 0) take(packet, frames);
      keepEnoughThreads();
    }
  }

 private:
  struct Request {
    std::uint64_t seq;
    std::string path;
  };

  void take(const std::string& packet, FrameBuffer& frames) {
    frames.append(packet.data(), packet.size());
    std::string_view payload;
    {
      const std::lock_guard<std::mutex> held(lock_);
      while (frames.next(payload, UINT32_MAX) == FrameBuffer::Next::kFrame) {
        Request request;
        if (payload.size() < sizeof request.seq) continue;
        std::memcpy(&request.seq, payload.data(), sizeof request.seq);
        request.path = std::string(payload.substr(sizeof request.seq));
        // A look-up goes before the opens: a run may be waiting on it.
        ((request.seq & kLookUp) != 0 ? lookUps_ : queue_).push_back(std::move(request));
      }
    }
    wake_.notify_all();
  }

  // One more opening thread for each that has been stuck in an open, up to
  // the most: a dead share costs the files on it, not the files behind them.
  void keepEnoughThreads() {
    const std::int64_t now = monotonicNow().count();
    std::size_t moving = 0;
    for (const std::atomic<std::int64_t>& since : busySince_) {
      const std::int64_t started = since.load();
      if (started == 0 || now - started < std::chrono::nanoseconds(kStuckOpen).count()) ++moving;
    }
    while (moving < wanted_ && busySince_.size() < kMaxThreads && addThread()) ++moving;
  }

  bool addThread() {
    busySince_.emplace_back(0);
    std::atomic<std::int64_t>& since = busySince_.back();
    try {
      std::thread([this, &since] { openFiles(since); }).detach();
      return true;
    } catch (const std::system_error&) {
      busySince_.pop_back();
      return false;
    }
  }

  void openFiles(std::atomic<std::int64_t>& since) {
    for (;;) {
      Request request;
      {
        std::unique_lock<std::mutex> held(lock_);
        wake_.wait(held, [&] { return !lookUps_.empty() || !queue_.empty(); });
        std::deque<Request>& from = lookUps_.empty() ? queue_ : lookUps_;
        request = std::move(from.front());
        from.pop_front();
      }
      since.store(monotonicNow().count());
      if ((request.seq & kLookUp) != 0) {
        answerLookUp(channel_, request.seq, request.path.c_str());
        since.store(0);
        continue;
      }
      OpenedInput opened;
      opened.seq = request.seq;
      opened.file = openInput(request.path.c_str(), opened.reason);
      if (opened.file.fd) hints_.hint(opened.file);
      since.store(0);
      answer(channel_, opened);
    }
  }

  int channel_;
  std::size_t wanted_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<Request> lookUps_;  // served before the queue
  std::deque<Request> queue_;
  std::deque<std::atomic<std::int64_t>> busySince_;  // 0 while not opening
  ReadHints hints_;
};

}  // namespace

bool Opener::start(int threads) {
  pid_ = startHelper(channel_, [&](int channel) { runOpener(channel, threads); });
  return pid_ > 0;
}

void Opener::request(std::uint64_t seq, const std::string& path) {
  if (outgoing_.empty() || outgoing_.back().size() >= kPacketBytes) outgoing_.emplace_back();
  std::string& packet = outgoing_.back();
  const std::size_t start = beginFrame(packet);
  packet.append(reinterpret_cast<const char*>(&seq), sizeof seq);
  packet += path;
  endFrame(packet, start);
}

void Opener::identify(std::uint64_t key, const std::string& path) { request(key | kLookUp, path); }

void Opener::sendPending() {
  std::size_t sent = 0;
  while (sent < outgoing_.size() && channel_ &&
         sendPacket(channel_.get(), outgoing_[sent], {}) >= 0) {
    ++sent;
  }
  outgoing_.erase(outgoing_.begin(), outgoing_.begin() + static_cast<std::ptrdiff_t>(sent));
}

bool Opener::receive(std::vector<OpenedInput>& answers) {
  if (!channel_) return false;
  std::vector<ReceivedPacket> packets;
  for (;;) {
    packets.clear();
    const int got = answers_.receive(channel_.get(), packets);
    if (got < 0 && errno == EAGAIN) return true;
    if (got <= 0) return false;
    for (ReceivedPacket& packet : packets) {
      if (packet.bytes.size() < sizeof(AnswerHead)) return false;
      AnswerHead head = {};
      std::memcpy(&head, packet.bytes.data(), sizeof head);
      OpenedInput opened;
      opened.seq = head.seq;
      if ((head.seq & kLookUp) != 0) {
        opened.seq = head.seq & ~kLookUp;
        opened.lookedUp = true;
        if (head.size >= 1) opened.identities.emplace_back(head.device, head.inode);
        std::uint64_t ids[2] = {};
        if (head.size == 2 && packet.bytes.size() == sizeof head + sizeof ids) {
          std::memcpy(ids, packet.bytes.data() + sizeof head, sizeof ids);
          opened.identities.emplace_back(ids[0], ids[1]);
        }
        answers.push_back(std::move(opened));
        continue;
      }
      opened.reason = packet.bytes.substr(sizeof head);
      if (!packet.fds.empty()) {
        opened.file.fd = std::move(packet.fds.front());
        opened.file.size = static_cast<off_t>(head.size);
        opened.file.device = static_cast<dev_t>(head.device);
        opened.file.inode = static_cast<ino_t>(head.inode);
      } else if (opened.reason.empty()) {
        // Handed no descriptor and no reason: nothing the opener would do.
        return false;
      }
      answers.push_back(std::move(opened));
    }
    if (static_cast<std::size_t>(got) < answers_.maxPackets()) return true;
  }
}

void Opener::retire() {
  if (pid_ <= 0) return;
  channel_.reset();
  outgoing_.clear();
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, WNOHANG);
  pid_ = -1;
}

void runOpener(int channel, int threads) {
  ::fcntl(channel, F_SETFL, O_NONBLOCK);
  OpenerRun(channel, static_cast<std::size_t>(std::max(1, threads))).run();
}

}  // namespace tagprobe
