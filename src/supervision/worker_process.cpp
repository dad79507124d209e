#include "supervision/worker_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "supervision/termination.h"
#include "wire/descriptor_passing.h"
#include "wire/path_request.h"

namespace tagprobe {

namespace {

// Sends SIGKILL to the worker PID through PIDFD, which names it even once it
// is reaped; through the bare pid where the pidfd is missing or cannot be
// signalled (kernels before 5.1, valgrind).
void killWorker(pid_t pid, const UniqueFd& pidfd) {
  if (pidfd && ::syscall(SYS_pidfd_send_signal, pidfd.get(), SIGKILL, nullptr, 0) == 0) return;
  // ESRCH: it has ended already.
  if (!pidfd || errno == ENOSYS) ::kill(pid, SIGKILL);
}

}  // namespace

bool WorkerProcess::start(Zygote& zygote) {
  SpawnedWorker spawned;
  if (!zygote.spawn(spawned)) return false;
  if (!forwardTerminationTo(spawned.pid)) {
    // More workers than the handler can name: this one is not to be.
    killWorker(spawned.pid, spawned.pidfd);
    zygote.forget(spawned.pid);
    errno = EAGAIN;
    return false;
  }
  pid_ = spawned.pid;
  zygote_ = &zygote;
  pidfd_ = std::move(spawned.pidfd);
  // Never blocks on what a worker sends: a reader that reopens its own
  // channel could otherwise take back what poll() saw.
  ::fcntl(spawned.records.get(), F_SETFL, O_NONBLOCK);
  channel_ = std::move(spawned.records);
  requests_ = std::move(spawned.requests);
  hasCpuClock_ = ::clock_getcpuclockid(pid_, &cpuClock_) == 0;
  return true;
}

void WorkerProcess::send(std::uint32_t index, const std::string& path, int fd,
                         std::int64_t sizeWhenOpened) {
  if (outgoing_.empty() || outgoing_.back().bytes.size() >= kPacketBytes ||
      outgoing_.back().fds.size() >= kMaxPassedDescriptors) {
    outgoing_.emplace_back();
  }
  outgoing_.back().bytes += encodePathRequest(index, sizeWhenOpened, path);
  outgoing_.back().fds.push_back(fd);
}

void WorkerProcess::sendPending() {
  // Full, or the worker is gone: its end says the rest.
  while (!outgoing_.empty() && requests_ &&
         sendPacket(requests_.get(), outgoing_.front().bytes, outgoing_.front().fds) >= 0) {
    outgoing_.pop_front();
  }
}

void WorkerProcess::endRequests() {
  ending_ = true;
  closeRequestsIfSent();
}

void WorkerProcess::closeRequestsIfSent() {
  if (ending_ && outgoing_.empty()) requests_.reset();
}

Nanoseconds WorkerProcess::cpuTime() const {
  timespec used = {};
  if (!hasCpuClock_ || ::clock_gettime(cpuClock_, &used) != 0) return Nanoseconds(0);
  return std::chrono::seconds(used.tv_sec) + Nanoseconds(used.tv_nsec);
}

int WorkerProcess::retire(bool wantStatus) {
  if (pid_ <= 0) return -1;
  const pid_t pid = pid_;
  pid_ = -1;
  channel_.reset();
  requests_.reset();
  outgoing_.clear();
  ending_ = false;
  hasCpuClock_ = false;
  stopForwardingTo(pid);
  const UniqueFd pidfd = std::move(pidfd_);
  // A bare pid may name another process once the zygote has reaped the
  // worker: without a pidfd that can be signalled, the kill waits until the
  // zygote has not said the worker ended.
  // ESRCH through a pidfd: it has ended already, and needs no signal.
  const bool signalled =
      pidfd &&
      (::syscall(SYS_pidfd_send_signal, pidfd.get(), SIGKILL, nullptr, 0) == 0 || errno == ESRCH);
  int status = -1;
  if (wantStatus) status = zygote_->statusOf(pid);
  if (status == -1) {
    if (!signalled) killWorker(pid, UniqueFd());
    zygote_->forget(pid);
  }
  return status;
}

}  // namespace tagprobe
