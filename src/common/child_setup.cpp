#include "common/child_setup.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tagprobe {

void dieWithParent() {
  const pid_t parent = ::getppid();
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(1);
}

void keepOnlyDescriptors(const std::vector<int>& keep) {
  const int first = STDERR_FILENO + 1;
  const int end = first + static_cast<int>(keep.size());
  // Out of the way of the numbers they are to take first.
  std::vector<int> moved;
  moved.reserve(keep.size());
  for (const int fd : keep) {
    moved.push_back(::fcntl(fd, F_DUPFD_CLOEXEC, end));
    if (moved.back() < 0) ::_exit(1);
  }
  for (std::size_t k = 0; k < moved.size(); ++k) ::dup2(moved[k], first + static_cast<int>(k));
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null >= 0) {
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
#ifndef TAGPROBE_SANITIZED
    ::dup2(null, STDERR_FILENO);
#endif
  } else {
    // In an empty root there is no /dev/null: a reader forked from a zygote
    // keeps the standard descriptors the zygote set on it, and must have them.
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
      if (::fcntl(fd, F_GETFD) < 0) ::_exit(1);
    }
  }
  if (::syscall(SYS_close_range, static_cast<unsigned int>(end), ~0U, 0) != 0) {
    // Kernels before 5.9: one by one, up to the limit.
    rlimit limit = {};
    const long top = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                         ? static_cast<long>(limit.rlim_cur)
                         : 65536;
    for (long fd = end; fd < top; ++fd) ::close(static_cast<int>(fd));
  }
}

void defaultTerminationSignals() {
  for (const int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) {
    struct sigaction now = {};
    if (::sigaction(sig, nullptr, &now) == 0 && now.sa_handler != SIG_IGN) {
      ::signal(sig, SIG_DFL);
    }
  }
}

void stayOnThisCpu() {
  const int cpu = ::sched_getcpu();
  if (cpu < 0 || cpu >= CPU_SETSIZE) return;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(static_cast<std::size_t>(cpu), &one);
  ::sched_setaffinity(0, sizeof one, &one);
}

}  // namespace tagprobe
