#include "isolation/worker_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "isolation/descriptor_passing.h"
#include "isolation/path_request.h"
#include "isolation/termination.h"
#include "isolation/worker.h"

namespace tagprobe {

namespace {

// How long a killed worker is waited for before the run goes on without
// reaping it: one stuck in a dead share may take its time to die.
constexpr Nanoseconds kReapWait = std::chrono::seconds(1);

}  // namespace

Nanoseconds monotonicNow() {
  timespec now = {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return std::chrono::seconds(now.tv_sec) + Nanoseconds(now.tv_nsec);
}

int millisecondsUntil(Nanoseconds deadline) {
  const Nanoseconds left = deadline - monotonicNow();
  if (left <= Nanoseconds(0)) return 0;
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count()) + 1;
}

bool WorkerProcess::start(ReadDepth depth) {
  int records[2];
  int requests[2];
  if (::pipe2(records, O_CLOEXEC) != 0) return false;
  UniqueFd recordsIn(records[0]);
  UniqueFd recordsOut(records[1]);
  // A socket, to hand over descriptors, and so that writing to a worker that
  // is gone fails with EPIPE (MSG_NOSIGNAL) instead of raising SIGPIPE,
  // which ends the run.
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, requests) != 0) return false;
  UniqueFd requestsOut(requests[0]);
  UniqueFd requestsIn(requests[1]);
  // No terminating signal may fall between fork() and knowing the worker.
  const TerminationBlock blocked;
  pid_ = ::fork();
  if (pid_ == 0) {
    forwardToNone();
    blocked.unblock();
    recordsIn.reset();
    requestsOut.reset();
    runWorker(recordsOut.release(), requestsIn.release(), depth);
  }
  if (pid_ < 0) return false;
  if (!forwardTerminationTo(pid_)) {
    // More workers than the handler can name: this one is not to be.
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    errno = EAGAIN;
    return false;
  }
  // Never blocks on what a worker sends: a reader that reopens its own
  // channel could otherwise take back what poll() saw.
  ::fcntl(recordsIn.get(), F_SETFL, O_NONBLOCK);
  channel_ = std::move(recordsIn);
  requests_ = std::move(requestsOut);
  hasCpuClock_ = ::clock_getcpuclockid(pid_, &cpuClock_) == 0;
  return true;
}

void WorkerProcess::send(std::uint32_t index, const std::string& path, int fd) {
  if (outgoing_.empty() || outgoing_.back().bytes.size() >= kPacketBytes ||
      outgoing_.back().fds.size() >= kMaxPassedDescriptors) {
    outgoing_.emplace_back();
  }
  outgoing_.back().bytes += encodePathRequest(index, path);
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

int WorkerProcess::retire() {
  if (pid_ <= 0) return -1;
  const pid_t pid = pid_;
  pid_ = -1;
  channel_.reset();
  requests_.reset();
  outgoing_.clear();
  ending_ = false;
  stopForwardingTo(pid);
  // Its end is waited for on a pidfd where the kernel has them, woken the
  // moment it dies; else polled.
  const UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  ::kill(pid, SIGKILL);
  const Nanoseconds deadline = monotonicNow() + kReapWait;
  for (;;) {
    if (pidfd) {
      pollfd ended = {pidfd.get(), POLLIN, 0};
      if (::poll(&ended, 1, millisecondsUntil(deadline)) == 0) return -1;
    }
    int status = 0;
    const pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == pid) return status;
    if (got < 0 && errno != EINTR) return -1;
    if (monotonicNow() >= deadline) return -1;
    const timespec pause{0, 5'000'000};
    ::nanosleep(&pause, nullptr);
  }
}

}  // namespace tagprobe
