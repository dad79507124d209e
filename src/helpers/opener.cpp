#include "helpers/opener.h"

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
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

#include "common/clock.h"
#include "inputs/folder_listing.h"
#include "inputs/input_file.h"
#include "wire/descriptor_passing.h"
#include "wire/frames.h"
#include "wire/opener_messages.h"

namespace tagprobe {

namespace {

// A file opened, or why it could not be.
struct Opened {
  FileId file;
  OpenedFile opened;  // empty when it could not be opened
  std::string reason;
};

// How long an open may take before the thread making it is taken for stuck,
// and another is started so that the files behind it go on.
constexpr auto kStuckOpen = std::chrono::seconds(1);
// The most threads the opener keeps, stuck ones included.
constexpr std::size_t kMaxThreads = 64;
// The longest an answer waits for others to go with it: on a warm disk many
// files are opened meanwhile, on a slow share none is.
constexpr auto kHoldAnswers = std::chrono::milliseconds(1);
constexpr int kHoldMilliseconds = static_cast<int>(kHoldAnswers.count());

// Sends BYTES and FDS on CHANNEL, waiting while the supervisor has not taken
// the ones before; the supervisor gone, the opener ends.
void sendAnswers(int channel, const std::string& bytes, const std::vector<int>& fds) {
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

// Sends the answers to the opens in GOING, at most kOpenerBatch, in one
// packet, then closes the files they handed over, together.
void answer(int channel, std::vector<Opened>& going) {
  std::string bytes;
  std::vector<int> fds;
  for (const Opened& one : going) {
    OpenAnswer answer;
    answer.file = one.file;
    if (one.opened.fd) {
      answer.kind = OpenAnswer::Kind::kOpened;
      answer.size = static_cast<std::int64_t>(one.opened.size);
      answer.opened = {static_cast<std::uint64_t>(one.opened.device),
                       static_cast<std::uint64_t>(one.opened.inode)};
      fds.push_back(one.opened.fd.get());
    } else {
      // One not opened always says why.
      answer.kind = OpenAnswer::Kind::kFailed;
      answer.reason = one.reason.empty() ? "it could not be opened" : one.reason;
    }
    appendOpenAnswer(bytes, answer);
  }
  sendAnswers(channel, bytes, fds);
  std::vector<UniqueFd> sent;
  sent.reserve(fds.size());
  for (Opened& one : going) {
    if (one.opened.fd) sent.push_back(std::move(one.opened.fd));
  }
  closeAll(sent);
}

// Answers look-up KEY of PATH: the entry as lstat() sees it, and for a link
// the file it leads to.
void answerLookUp(int channel, std::uint32_t key, const char* path) {
  OpenAnswer answer;
  answer.kind = OpenAnswer::Kind::kLookedUp;
  answer.lookUp = key;
  for (const auto& [device, inode] : filesNamedBy(path)) {
    answer.identities.push_back(
        {static_cast<std::uint64_t>(device), static_cast<std::uint64_t>(inode)});
  }
  std::string bytes;
  appendOpenAnswer(bytes, answer);
  sendAnswers(channel, bytes, {});
}

// Sends PIECE of listing KEY, in a packet of its own.
void answerListing(int channel, ListingPiece&& piece) {
  OpenAnswer answer;
  answer.kind = OpenAnswer::Kind::kListed;
  answer.lookUp = piece.key;
  answer.first = piece.first;
  answer.reason = std::move(piece.error);
  for (ListedEntry& entry : piece.entries) {
    answer.entries.push_back(
        {std::move(entry.name), static_cast<std::uint8_t>(entry.kind), std::move(entry.reason)});
  }
  answer.listed = static_cast<std::uint8_t>((piece.done ? OpenAnswer::kDone : 0) |
                                            (piece.notAFolder ? OpenAnswer::kNotAFolder : 0) |
                                            (piece.named ? OpenAnswer::kNamed : 0));
  answer.lookingAt = std::move(piece.lookingAt);
  answer.canonical = std::move(piece.canonical);
  answer.folder = {piece.device, piece.inode};
  std::string bytes;
  appendOpenAnswer(bytes, answer);
  sendAnswers(channel, bytes, {});
}

class OpenerRun {
 public:
  OpenerRun(int channel, std::size_t threads) : channel_(channel), wanted_(threads) {}

  [[noreturn]] void run() {
    // One thread to begin with, so that the first files are opened while
    // the others start: each start is a system call and a stack.
    addThread();
    std::string packet;
    FrameBuffer frames;
    for (;;) {
      pollfd readable = {channel_, POLLIN, 0};
      ::poll(&readable, 1, pollTimeout());
      std::vector<UniqueFd> none;
      const ssize_t got = receivePacket(channel_, packet, kMaxPacketBytes, none);
      if (got == 0 || (got < 0 && errno != EAGAIN)) ::_exit(0);
      if (got > 0) take(packet, frames);
      sendHeldAnswers();
      keepEnoughThreads();
      // Where no thread could be started (a process limit), this one opens
      // the files itself, one at a time, and answers the pings between.
      if (busySince_.empty()) openOneHere();
    }
  }

 private:
  void take(const std::string& packet, FrameBuffer& frames) {
    frames.append(packet.data(), packet.size());
    std::string_view payload;
    std::size_t pings = 0;
    {
      const std::lock_guard<std::mutex> held(lock_);
      while (frames.next(payload, UINT32_MAX) == FrameBuffer::Next::kFrame) {
        std::optional<OpenRequest> request = decodeOpenRequest(payload);
        // The supervisor sends no other; a request it did not send is none.
        if (!request) continue;
        if (request->kind == OpenRequest::Kind::kPing) {
          ++pings;
          continue;
        }
        // A look-up goes before the opens: a run may be waiting on it.
        (request->kind == OpenRequest::Kind::kOpen ? queue_ : lookUps_)
            .push_back(std::move(*request));
        if (asked_ < wanted_) ++asked_;
      }
    }
    wake_.notify_all();
    // Answered from here, whatever the threads are doing: the supervisor
    // asks whether this process is there at all.
    for (; pings > 0; --pings) {
      OpenAnswer pong;
      pong.kind = OpenAnswer::Kind::kPong;
      std::string bytes;
      appendOpenAnswer(bytes, pong);
      sendAnswers(channel_, bytes, {});
    }
  }

  // Opens or looks up the next path waiting, in this thread, and answers at
  // once.
  void openOneHere() {
    OpenRequest request;
    {
      const std::lock_guard<std::mutex> held(lock_);
      if (lookUps_.empty() && queue_.empty()) return;
      std::deque<OpenRequest>& from = lookUps_.empty() ? queue_ : lookUps_;
      request = std::move(from.front());
      from.pop_front();
    }
    if (lookUpOrList(request)) return;
    std::vector<Opened> going(1);
    going[0].file = request.file;
    going[0].opened = openWithRoom(request, going[0].reason);
    answer(channel_, going);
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
    // No more threads than files asked for so far: a run of one file starts
    // one, and each start is a system call and a stack.
    const std::size_t wanted = std::min(wanted_, std::max<std::size_t>(1, asked_));
    while (moving < wanted && busySince_.size() < kMaxThreads && addThread()) ++moving;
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
      OpenRequest request;
      {
        std::unique_lock<std::mutex> held(lock_);
        wake_.wait(held, [&] { return !lookUps_.empty() || !queue_.empty(); });
        std::deque<OpenRequest>& from = lookUps_.empty() ? queue_ : lookUps_;
        request = std::move(from.front());
        from.pop_front();
      }
      since.store(monotonicNow().count());
      if (lookUpOrList(request)) {
        since.store(0);
        continue;
      }
      Opened opened;
      opened.file = request.file;
      opened.opened = openWithRoom(request, opened.reason);
      if (opened.opened.fd) hints_.hint(opened.opened);
      since.store(0);
      hold(std::move(opened));
    }
  }

  // Answers REQUEST when it is a look-up or a listing; false for an open.
  bool lookUpOrList(const OpenRequest& request) {
    if (request.kind == OpenRequest::Kind::kLookUp) {
      answerLookUp(channel_, request.lookUp, request.path.c_str());
      return true;
    }
    if (request.kind != OpenRequest::Kind::kList) return false;
    ListRequest list;
    list.key = request.lookUp;
    list.path = request.path;
    list.argument = (request.flags & OpenRequest::kArgument) != 0;
    list.follow = (request.flags & OpenRequest::kFollow) != 0;
    list.root = request.root;
    list.skip = request.skip;
    list.lookFrom = request.lookFrom;
    listFolder(list, [this](ListingPiece&& piece) { answerListing(channel_, std::move(piece)); });
    return true;
  }

  // Opens the file of REQUEST as openInputBeneath() does; where this process has no descriptor
  // left, the answers held (each with one) go first, and the open is tried
  // again a few times while the other threads give theirs back.
  OpenedFile openWithRoom(const OpenRequest& request, std::string& reason) {
    const char* path = request.path.c_str();
    int error = 0;
    OpenedFile opened = openInputBeneath(path, request.root, reason, &error);
    for (int tries = 0; !opened.fd && (error == EMFILE || error == ENFILE) && tries < 20; ++tries) {
      {
        std::unique_lock<std::mutex> held(lock_);
        if (!held_.empty()) sendHeld(held);
      }
      if (tries > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      opened = openInputBeneath(path, request.root, reason, &error);
    }
    return opened;
  }

  // Keeps the answer OPENED to go with the next ones, while more files are
  // being opened and for kHoldAnswers at most, or sends it with those held
  // before: one packet, and one wake-up of the supervisor, for many files.
  // An answer held while the thread that held it is stuck in its next open
  // goes with another thread's, or is sent by the main thread.
  void hold(Opened opened) {
    std::unique_lock<std::mutex> held(lock_);
    const Nanoseconds now = monotonicNow();
    if (held_.empty()) heldSince_ = now;
    held_.push_back(std::move(opened));
    if (!queue_.empty() && held_.size() < kOpenerBatch && now - heldSince_ < kHoldAnswers) {
      return;
    }
    sendHeld(held);
  }

  // Sends the answers held once they have waited their time.
  void sendHeldAnswers() {
    std::unique_lock<std::mutex> held(lock_);
    if (held_.empty() || monotonicNow() - heldSince_ < kHoldAnswers) return;
    sendHeld(held);
  }

  // Takes the answers held, under HELD, and sends them once it is let go.
  void sendHeld(std::unique_lock<std::mutex>& held) {
    std::vector<Opened> going;
    going.swap(held_);
    held.unlock();
    answer(channel_, going);
  }

  // How long the main thread may sleep: answers held are looked at again
  // once they have waited their time; while files wait to be opened, answers
  // may be held by a thread that is then stuck in its next open, and the
  // others may all be stuck too.
  int pollTimeout() {
    const std::lock_guard<std::mutex> held(lock_);
    if (busySince_.empty() && (!queue_.empty() || !lookUps_.empty())) return 0;
    if (!held_.empty()) return kHoldMilliseconds;
    return queue_.empty() ? 250 : 50;
  }

  int channel_;
  std::size_t wanted_;
  std::size_t asked_ = 0;  // requests taken so far, counted up to WANTED_
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<OpenRequest> lookUps_;  // served before the queue
  std::deque<OpenRequest> queue_;
  std::deque<std::atomic<std::int64_t>> busySince_;  // 0 while not opening
  std::vector<Opened> held_;                         // answers not yet sent
  Nanoseconds heldSince_{};                          // when the first was held
  ReadHints hints_;
};

}  // namespace

void runOpener(int channel, int threads) {
  ::fcntl(channel, F_SETFL, O_NONBLOCK);
  OpenerRun(channel, static_cast<std::size_t>(std::max(1, threads))).run();
}

}  // namespace tagprobe
