#include "supervision/zygote_handle.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "wire/descriptor_passing.h"
#include "wire/zygote_messages.h"

namespace tagprobe {

namespace {

// Room for a message of news, and a byte more, so that a longer one shows.
constexpr std::size_t kMostNewsBytes = 64;

}  // namespace

bool Zygote::start(ReadPlan plan, bool oneFile) {
  HelperCall call;
  call.kind = HelperCall::Kind::kZygote;
  call.depth = plan.depth;
  call.check = plan.check;
  call.oneFile = oneFile;
  return process_.startHelper(channel_, call);
}

bool Zygote::ask(std::size_t forks) {
  return channel_ && sendPacket(channel_.get(),
                                encodeZygoteRequest({static_cast<std::uint32_t>(forks)}), {}) >= 0;
}

bool Zygote::take(SpawnedWorker& worker) {
  if (ready_.empty()) return false;
  worker = std::move(ready_.front());
  ready_.pop_front();
  return true;
}

int Zygote::takeForkError() { return std::exchange(forkError_, 0); }

void Zygote::forkAhead(std::size_t count) {
  count = std::min<std::size_t>(count, kMostForksAsked);
  const std::size_t have = ready_.size() + asked_;
  if (have >= count || !running()) return;
  if (!ask(count - have)) return;
  if (asked_ == 0) owingSince_ = monotonicNow();
  asked_ += count - have;
}

bool Zygote::readOne(int waitMs) {
  if (!channel_) return false;
  std::string packet;
  std::vector<UniqueFd> fds;
  bool cut = false;
  ssize_t got = receivePacket(channel_.get(), packet, kMostNewsBytes, fds, true, &cut);
  if (got < 0 && errno == EAGAIN && waitMs > 0) {
    pollfd readable = {channel_.get(), POLLIN, 0};
    if (::poll(&readable, 1, waitMs) <= 0) return false;
    got = receivePacket(channel_.get(), packet, kMostNewsBytes, fds, true, &cut);
  }
  if (got < 0 && errno == EAGAIN) return false;
  const std::optional<ZygoteNews> news = got > 0 ? decodeZygoteNews(packet) : std::nullopt;
  const bool forked = news && news->kind == ZygoteNews::Kind::kForked;
  // A reader forked whose channels this process had no room for: it ends
  // as they close, and is a fork that failed.
  const bool lostForRoom = forked && cut;
  // Gone, or it sent what it never would: no worker can be started, and no
  // end will be told.
  if (!news || (cut && !forked) ||
      (forked && !lostForRoom && (fds.size() < 2 || fds.size() > kForkedDescriptors)) ||
      (!forked && !fds.empty())) {
    stop(false);
    return false;
  }
  if (news->kind == ZygoteNews::Kind::kEnded) {
    alive_.erase(news->pid);
    if (forgotten_.erase(news->pid) == 0) ended_[news->pid] = news->value;
    return true;
  }
  if (asked_ > 0) --asked_;
  // What it still owes, it owes from now on.
  owingSince_ = monotonicNow();
  if (lostForRoom) {
    alive_.insert(news->pid);
    forgotten_.insert(news->pid);
    forkError_ = EMFILE;
    ranOut_ = true;
    return true;
  }
  if (!forked) {
    forkError_ = news->value;
    return true;
  }
  SpawnedWorker spawned;
  spawned.pid = news->pid;
  spawned.records = std::move(fds[0]);
  spawned.requests = std::move(fds[1]);
  if (fds.size() > 2) spawned.pidfd = std::move(fds[2]);
  alive_.insert(spawned.pid);
  ready_.push_back(std::move(spawned));
  return true;
}

bool Zygote::drain() {
  while (readOne(0)) {
  }
  return running();
}

Nanoseconds Zygote::owingSince() const {
  Nanoseconds since = asked_ > 0 ? owingSince_ : Nanoseconds::max();
  for (const auto& [pid, awaited] : awaited_) {
    if (ended_.count(pid) == 0) since = std::min(since, awaited);
  }
  return since;
}

void Zygote::awaitEnd(pid_t pid) {
  if (running() && ended_.count(pid) == 0) awaited_.emplace(pid, monotonicNow());
}

std::optional<int> Zygote::takeStatus(pid_t pid) {
  awaited_.erase(pid);
  const auto known = ended_.find(pid);
  if (known == ended_.end()) return std::nullopt;
  const int status = known->second;
  ended_.erase(known);
  return status;
}

void Zygote::forget(pid_t pid) {
  awaited_.erase(pid);
  if (ended_.erase(pid) == 0) forgotten_.insert(pid);
}

void Zygote::stop(bool gracefully) {
  if (!process_.running() || stopping_) return;
  // The answers still taken below may find it gone, and stop it again
  // otherwise.
  stopping_ = true;
  if (gracefully) endUnusedWorkers();
  ready_.clear();
  channel_.reset();
  // Killed, it dies at once (it forks and sends, nothing that waits on a
  // disk or a share): reaped here, or each zygote started again after one
  // that failed would stay a zombie for the rest of the run.
  process_.end(true);
  // Reaped, it has left its readers to this process, or to init.
  for (const pid_t pid : alive_) reapLater(pid);
  alive_.clear();
  stopping_ = false;
  ended_.clear();
  awaited_.clear();
  forgotten_.clear();
  asked_ = 0;
  forkError_ = 0;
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

}  // namespace tagprobe
