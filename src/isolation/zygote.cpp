#include "isolation/zygote.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "common/run_config.h"
#include "isolation/child_setup.h"
#include "isolation/descriptor_passing.h"
#include "isolation/sandbox.h"
#include "isolation/worker.h"
#include "read/media_reader.h"

namespace tagprobe {

namespace {

// One packet each way. The supervisor asks with kSpawn; the zygote answers
// kSpawned (VALUE 0 with the worker's descriptors attached, or an errno),
// and says kEnded (VALUE the wait status) for each worker once it is gone.
enum Kind : std::uint8_t { kSpawn = 'S', kSpawned = 'W', kEnded = 'E' };
// No padding: every byte sent is a field's.
struct Message {
  std::int32_t kind;
  std::int32_t pid;
  std::int32_t value;
};
static_assert(sizeof(Message) == 12, "no padding");

// The most forks asked for in one packet: as many as there may be workers.
constexpr std::size_t kMaxRequests = kMaxJobs;

// How long the supervisor waits for the zygote to fork: it answers in well
// under a millisecond unless the system is out of processes.
constexpr int kSpawnWaitMs = 5000;

int pidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Sends MESSAGE with FDS on CHANNEL, waiting while the other side has not
// taken the ones before; false once it is gone.
bool sendMessage(int channel, const Message& message, const std::vector<int>& fds = {}) {
  const std::string bytes(reinterpret_cast<const char*>(&message), sizeof message);
  for (;;) {
    if (sendPacket(channel, bytes, fds) >= 0) return true;
    if (errno != EAGAIN) return false;
    pollfd writable = {channel, POLLOUT, 0};
    ::poll(&writable, 1, -1);
  }
}

class ZygoteRun {
 public:
  ZygoteRun(int channel, ReadDepth depth, bool oneFile)
      : channel_(channel), depth_(depth), oneFile_(oneFile) {}

  [[noreturn]] void run() {
    for (;;) {
      std::vector<pollfd> ready = {{channel_, POLLIN, 0}};
      std::vector<pid_t> owner = {0};
      bool blind = false;  // some child has no pidfd to say it ended
      for (const auto& [pid, pidfd] : children_) {
        if (!pidfd) {
          blind = true;
          continue;
        }
        ready.push_back({pidfd.get(), POLLIN, 0});
        owner.push_back(pid);
      }
      // Without pidfds (kernels before 5.3) the ends are looked for often.
      ::poll(ready.data(), ready.size(), blind ? 10 : -1);
      if (ready[0].revents != 0) takeRequests();
      // Only the children whose pidfd says they ended are asked, unless some
      // have none.
      for (std::size_t k = 1; k < ready.size(); ++k) {
        if (ready[k].revents != 0) reap(children_.find(owner[k]));
      }
      if (blind) {
        for (auto at = children_.begin(); at != children_.end();) at = reap(at);
      }
    }
  }

 private:
  void takeRequests() {
    std::string packet;
    std::vector<UniqueFd> none;
    const ssize_t got = receivePacket(channel_, packet, kMaxRequests * sizeof(Message), none);
    if (got < 0 && errno == EAGAIN) return;
    // The supervisor is gone: so are the workers, by their death signal.
    if (got <= 0) ::_exit(0);
    for (std::size_t at = 0; at + sizeof(Message) <= packet.size(); at += sizeof(Message)) {
      Message request = {};
      std::memcpy(&request, packet.data() + at, sizeof request);
      if (request.kind == kSpawn) spawn();
    }
  }

  void spawn() {
    int records[2];
    int requests[2];
    Message answer = {kSpawned, -1, 0};
    if (::pipe2(records, O_CLOEXEC) != 0) {
      answer.value = errno;
      sendOrEnd(answer);
      return;
    }
    UniqueFd recordsIn(records[0]);
    UniqueFd recordsOut(records[1]);
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, requests) != 0) {
      answer.value = errno;
      sendOrEnd(answer);
      return;
    }
    UniqueFd requestsOut(requests[0]);
    UniqueFd requestsIn(requests[1]);
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (oneFile_) stayOnThisCpu();
      runWorker(recordsOut.release(), requestsIn.release(), depth_);
    }
    if (pid < 0) {
      answer.value = errno;
      sendOrEnd(answer);
      return;
    }
    recordsOut.reset();
    requestsIn.reset();
    UniqueFd watched(pidfdOpen(pid));
    const UniqueFd handed(watched ? ::fcntl(watched.get(), F_DUPFD_CLOEXEC, 0) : -1);
    answer.pid = pid;
    std::vector<int> fds = {recordsIn.get(), requestsOut.get()};
    if (handed) fds.push_back(handed.get());
    if (!sendMessage(channel_, answer, fds)) ::_exit(0);
    children_.emplace(pid, std::move(watched));
  }

  void sendOrEnd(const Message& message) {
    if (!sendMessage(channel_, message)) ::_exit(0);
  }

  // Passes on the end of the worker AT if it has ended, and forgets it then.
  // Where to go on from.
  std::map<pid_t, UniqueFd>::iterator reap(std::map<pid_t, UniqueFd>::iterator at) {
    if (at == children_.end()) return at;
    int status = 0;
    if (::waitpid(at->first, &status, WNOHANG) != at->first) return std::next(at);
    sendOrEnd({kEnded, at->first, status});
    return children_.erase(at);
  }

  int channel_;
  ReadDepth depth_;
  bool oneFile_;
  std::map<pid_t, UniqueFd> children_;  // with their pidfds, where there are
};

}  // namespace

bool Zygote::start(ReadDepth depth, bool oneFile) {
  pid_ = startHelper(channel_, [&](int channel) { runZygote(channel, depth, oneFile); });
  return pid_ > 0;
}

bool Zygote::spawn(SpawnedWorker& worker) {
  if (ready_.empty() && asked_ == 0) {
    if (!channel_ || !sendMessage(channel_.get(), {kSpawn, 0, 0})) {
      errno = ECHILD;
      return false;
    }
    ++asked_;
  }
  while (ready_.empty()) {
    if (asked_ == 0) {
      errno = forkError_ != 0 ? forkError_ : ECHILD;
      forkError_ = 0;
      return false;
    }
    if (!readOne(kSpawnWaitMs)) {
      errno = channel_ ? ETIMEDOUT : ECHILD;
      return false;
    }
  }
  worker = std::move(ready_.front());
  ready_.pop_front();
  return true;
}

void Zygote::forkAhead(std::size_t count) {
  count = std::min(count, kMaxRequests);
  const std::size_t have = ready_.size() + asked_;
  if (!channel_ || have >= count) return;
  std::string requests;
  for (std::size_t k = have; k < count; ++k) {
    const Message spawn = {kSpawn, 0, 0};
    requests.append(reinterpret_cast<const char*>(&spawn), sizeof spawn);
  }
  if (sendPacket(channel_.get(), requests, {}) >= 0) asked_ += count - have;
}

bool Zygote::readOne(int waitMs) {
  if (!channel_) return false;
  std::string packet;
  std::vector<UniqueFd> fds;
  ssize_t got = receivePacket(channel_.get(), packet, sizeof(Message), fds);
  if (got < 0 && errno == EAGAIN && waitMs > 0) {
    pollfd readable = {channel_.get(), POLLIN, 0};
    if (::poll(&readable, 1, waitMs) <= 0) return false;
    got = receivePacket(channel_.get(), packet, sizeof(Message), fds);
  }
  if (got < 0 && errno == EAGAIN) return false;
  if (got != static_cast<ssize_t>(sizeof(Message))) {
    // Gone: no worker can be started, and no end will be told.
    stop();
    return false;
  }
  Message message = {};
  std::memcpy(&message, packet.data(), sizeof message);
  if (message.kind == kEnded) {
    if (forgotten_.erase(message.pid) == 0) ended_[message.pid] = message.value;
    return true;
  }
  if (message.kind != kSpawned) return true;
  if (asked_ > 0) --asked_;
  if (message.value != 0 || fds.size() < 2) {
    forkError_ = message.value != 0 ? message.value : EAGAIN;
    return true;
  }
  SpawnedWorker spawned;
  spawned.pid = message.pid;
  spawned.records = std::move(fds[0]);
  spawned.requests = std::move(fds[1]);
  if (fds.size() > 2) spawned.pidfd = std::move(fds[2]);
  ready_.push_back(std::move(spawned));
  return true;
}

void Zygote::drain() {
  while (readOne(0)) {
  }
}

int Zygote::statusOf(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  for (;;) {
    const auto known = ended_.find(pid);
    if (known != ended_.end()) {
      const int status = known->second;
      ended_.erase(known);
      return status;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0 || !channel_) break;
    readOne(static_cast<int>(left) + 1);
  }
  forget(pid);
  return -1;
}

void Zygote::forget(pid_t pid) {
  if (ended_.erase(pid) == 0) forgotten_.insert(pid);
}

void Zygote::stop() {
  if (pid_ <= 0) return;
  // Not running from here on: the answers still taken below may find it
  // gone, and stop it again otherwise.
  const pid_t pid = pid_;
  pid_ = -1;
  endUnusedWorkers();
  channel_.reset();
  ::kill(pid, SIGKILL);
  // Killed, it dies at once (it forks and sends, nothing that waits on a
  // disk or a share): reaped here, or each zygote started again after one
  // that failed would stay a zombie for the rest of the run.
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  ended_.clear();
  forgotten_.clear();
  asked_ = 0;
}

void Zygote::endUnusedWorkers() {
  // Workers forked ahead and never used end as their requests close. They
  // get a moment to, as their leak check in sanitized builds wants, before
  // the zygote goes and takes any left with it. That includes those still
  // being forked: their requests would close with the answers not taken,
  // and the zygote's end kill them halfway through their own.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  const auto millisecondsLeft = [&] {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                deadline - std::chrono::steady_clock::now())
                                .count());
  };
  while (asked_ > 0 && millisecondsLeft() > 0 && readOne(millisecondsLeft())) {
  }
  std::vector<pollfd> ends;
  for (SpawnedWorker& worker : ready_) {
    worker.requests.reset();
    ends.push_back({worker.records.get(), POLLIN, 0});
  }
  while (!ends.empty()) {
    const int left = millisecondsLeft();
    if (left <= 0 || ::poll(ends.data(), ends.size(), left) <= 0) break;
    // A worker that was never handed a file sends nothing: anything ready is
    // its end.
    ends.erase(std::remove_if(ends.begin(), ends.end(),
                              [](const pollfd& end) { return end.revents != 0; }),
               ends.end());
  }
  ready_.clear();
}

void runZygote(int channel, ReadDepth depth, bool oneFile) {
  ::fcntl(channel, F_SETFL, O_NONBLOCK);
  prepareSandbox(kWorkerChannel);
  warmUpLibrary();
  ZygoteRun(channel, depth, oneFile).run();
}

}  // namespace tagprobe
