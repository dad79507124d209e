#include "supervision/child_process.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "common/child_setup.h"
#include "supervision/termination.h"

namespace tagprobe {

namespace {

// Helpers killed and not yet reaped: one stuck in an open on a dead share
// dies only when the share answers.
std::vector<pid_t>& unreaped() {
  static std::vector<pid_t> pids;
  return pids;
}

int pidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

}  // namespace

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::move(other.pidfd_)),
      forkedHere_(std::exchange(other.forkedHere_, false)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    end();
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::move(other.pidfd_);
    forkedHere_ = std::exchange(other.forkedHere_, false);
  }
  return *this;
}

bool ChildProcess::startHelper(UniqueFd& channel, const std::function<void(int channel)>& body) {
  end();
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return false;
  UniqueFd ours(ends[0]);
  UniqueFd theirs(ends[1]);
  // No terminating signal may fall between fork() and the child's own
  // dispositions.
  const TerminationBlock blocked;
  const pid_t pid = ::fork();
  if (pid == 0) {
    forwardToNone();
    defaultTerminationSignals();
    blocked.unblock();
    ours.reset();
    dieWithParent();
    keepOnlyDescriptors({theirs.get()});
    body(STDERR_FILENO + 1);
    ::_exit(1);
  }
  if (pid < 0) return false;
  pid_ = pid;
  forkedHere_ = true;
  pidfd_ = UniqueFd(pidfdOpen(pid));
  channel = std::move(ours);
  return true;
}

bool ChildProcess::signal(int sig) const {
  if (pid_ <= 0) return false;
  if (pidfd_ && ::syscall(SYS_pidfd_send_signal, pidfd_.get(), sig, nullptr, 0) == 0) return true;
  // ESRCH through a pidfd: it has ended already.
  if (pidfd_ && errno != ENOSYS) return false;
  return ::kill(pid_, sig) == 0;
}

std::optional<int> ChildProcess::reapIfEnded() {
  if (pid_ <= 0 || !forkedHere_) return std::nullopt;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) != pid_) return std::nullopt;
  pid_ = -1;
  pidfd_.reset();
  return status;
}

void ChildProcess::end(bool wait) {
  if (pid_ <= 0) return;
  signal(SIGKILL);
  const pid_t pid = std::exchange(pid_, -1);
  pidfd_.reset();
  if (!std::exchange(forkedHere_, false)) return;
  if (wait) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return;
  }
  if (::waitpid(pid, nullptr, WNOHANG) != pid) unreaped().push_back(pid);
}

void ChildProcess::forget() {
  pid_ = -1;
  pidfd_.reset();
  forkedHere_ = false;
}

void reapEnded() {
  std::vector<pid_t>& pids = unreaped();
  pids.erase(std::remove_if(pids.begin(), pids.end(),
                            [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; }),
             pids.end());
}

}  // namespace tagprobe
