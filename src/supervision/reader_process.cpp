#include "supervision/reader_process.h"

#include <fcntl.h>
#include <signal.h>

#include <cerrno>
#include <chrono>

#include "supervision/termination.h"
#include "wire/descriptor_passing.h"
#include "wire/path_request.h"

namespace tagprobe {

bool ReaderProcess::start(Zygote& zygote) {
  SpawnedWorker spawned;
  if (!zygote.spawn(spawned)) return false;
  ChildProcess process(spawned.pid, std::move(spawned.pidfd));
  if (!forwardTerminationTo(spawned.pid)) {
    // More readers than the handler can name: this one is not to be.
    process.signal(SIGKILL);
    zygote.forget(spawned.pid);
    errno = EAGAIN;
    return false;
  }
  process_ = std::move(process);
  zygote_ = &zygote;
  // Never blocks on what a reader sends: a reader that reopens its own
  // channel could otherwise take back what poll() saw.
  ::fcntl(spawned.records.get(), F_SETFL, O_NONBLOCK);
  channel_ = std::move(spawned.records);
  requests_ = std::move(spawned.requests);
  hasCpuClock_ = ::clock_getcpuclockid(process_.pid(), &cpuClock_) == 0;
  return true;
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

void ReaderProcess::sendPending() {
  // Full, or the reader is gone: its end says the rest.
  while (!outgoing_.empty() && requests_ &&
         sendPacket(requests_.get(), outgoing_.front().bytes, outgoing_.front().fds) >= 0) {
    outgoing_.pop_front();
  }
}

void ReaderProcess::endRequests() {
  ending_ = true;
  closeRequestsIfSent();
}

void ReaderProcess::closeRequestsIfSent() {
  if (ending_ && outgoing_.empty()) requests_.reset();
}

Nanoseconds ReaderProcess::cpuTime() const {
  timespec used = {};
  if (!hasCpuClock_ || ::clock_gettime(cpuClock_, &used) != 0) return Nanoseconds(0);
  return std::chrono::seconds(used.tv_sec) + Nanoseconds(used.tv_nsec);
}

int ReaderProcess::retire(bool wantStatus) {
  if (!process_.running()) return -1;
  const pid_t pid = process_.pid();
  channel_.reset();
  requests_.reset();
  outgoing_.clear();
  ending_ = false;
  hasCpuClock_ = false;
  stopForwardingTo(pid);
  // A bare pid may name another process once the zygote has reaped the
  // reader: without a pidfd, it is signalled only while the zygote has not
  // said it ended.
  const bool named = static_cast<bool>(process_.pidfd());
  if (named) process_.signal(SIGKILL);
  int status = -1;
  if (wantStatus) status = zygote_->statusOf(pid);
  if (status == -1) {
    if (!named && !zygote_->saidEnded(pid)) process_.signal(SIGKILL);
    zygote_->forget(pid);
  }
  // Signalled already, and the zygote's to reap.
  process_.forget();
  return status;
}

}  // namespace tagprobe
