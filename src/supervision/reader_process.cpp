#include "supervision/reader_process.h"

#include <fcntl.h>
#include <signal.h>

#include <cerrno>
#include <chrono>

#include "supervision/scheduler.h"
#include "supervision/termination.h"
#include "wire/descriptor_passing.h"
#include "wire/path_request.h"

namespace tagprobe {

ReaderProcess::Start ReaderProcess::start(Zygote& zygote, std::size_t z) {
  SpawnedWorker spawned;
  if (!zygote.take(spawned)) {
    if (const int error = zygote.takeForkError()) {
      errno = error;
      return Start::kFailed;
    }
    zygote.forkAhead(1);
    return Start::kNotYet;
  }
  ChildProcess process(spawned.pid, std::move(spawned.pidfd));
  if (!forwardTerminationTo(spawned.pid)) {
    // More readers than the handler can name: this one is not to be.
    process.signal(SIGKILL);
    zygote.forget(spawned.pid);
    errno = EAGAIN;
    return Start::kFailed;
  }
  process_ = std::move(process);
  zygote_ = &zygote;
  zygoteIndex_ = z;
  ending_ = false;
  noMoreRequests_ = false;
  refusals_ = 0;
  sendsAt_ = Nanoseconds(0);
  // Never blocks on what a reader sends: a reader that reopens its own
  // channel could otherwise take back what poll() saw.
  ::fcntl(spawned.records.get(), F_SETFL, O_NONBLOCK);
  channel_ = std::move(spawned.records);
  requests_ = std::move(spawned.requests);
  hasCpuClock_ = ::clock_getcpuclockid(process_.pid(), &cpuClock_) == 0;
  return Start::kStarted;
}

void ReaderProcess::send(FileId file, const std::string& path, int fd,
                         std::int64_t sizeWhenOpened) {
  if (outgoing_.empty() || outgoing_.back().bytes.size() >= kPacketBytes ||
      outgoing_.back().fds.size() >= kMaxPassedDescriptors) {
    outgoing_.emplace_back();
  }
  outgoing_.back().bytes += encodePathRequest({file, sizeWhenOpened, path});
  outgoing_.back().fds.push_back(fd);
}

void ReaderProcess::sendPending(Nanoseconds now) {
  if (now < sendsAt_) return;
  // Full, or the reader is gone: its end says the rest.
  while (!outgoing_.empty() && requests_) {
    if (sendPacket(requests_.get(), outgoing_.front().bytes, outgoing_.front().fds) < 0) {
      if (errno == ETOOMANYREFS) sendsAt_ = now + schedule::sendPause(++refusals_);
      return;
    }
    outgoing_.pop_front();
    refusals_ = 0;
    sendsAt_ = Nanoseconds(0);
  }
}

std::size_t ReaderProcess::unsent() const {
  std::size_t files = 0;
  for (const Packet& packet : outgoing_) files += packet.fds.size();
  return files;
}

void ReaderProcess::endRequests() {
  noMoreRequests_ = true;
  closeRequestsIfSent();
}

void ReaderProcess::closeRequestsIfSent() {
  if (noMoreRequests_ && outgoing_.empty()) requests_.reset();
}

Nanoseconds ReaderProcess::cpuTime() const {
  timespec used = {};
  if (!hasCpuClock_ || ::clock_gettime(cpuClock_, &used) != 0) return Nanoseconds(0);
  return std::chrono::seconds(used.tv_sec) + Nanoseconds(used.tv_nsec);
}

void ReaderProcess::ended() {
  if (!process_.running() || ending_) return;
  channel_.reset();
  requests_.reset();
  outgoing_.clear();
  hasCpuClock_ = false;
  ending_ = true;
  zygote_->awaitEnd(process_.pid());
}

std::optional<int> ReaderProcess::takeEndStatus() {
  if (!ending_) return std::nullopt;
  const std::optional<int> status = zygote_->takeStatus(process_.pid());
  if (!status) return std::nullopt;
  stopForwardingTo(process_.pid());
  // Reaped by the zygote: its pid may be another's from now on.
  process_.forget();
  ending_ = false;
  return status;
}

void ReaderProcess::retire(bool zygoteGone) {
  if (!process_.running()) return;
  const pid_t pid = process_.pid();
  channel_.reset();
  requests_.reset();
  outgoing_.clear();
  noMoreRequests_ = false;
  ending_ = false;
  hasCpuClock_ = false;
  stopForwardingTo(pid);
  // A bare pid may name another process once the reader was reaped: without
  // a pidfd, it is signalled only while its zygote runs and has not said it
  // ended.
  if (process_.pidfd() || (!zygoteGone && !zygote_->saidEnded(pid))) process_.signal(SIGKILL);
  if (!zygoteGone) zygote_->forget(pid);
  // Signalled already, and its zygote's to reap, or this process's.
  process_.forget();
}

}  // namespace tagprobe
