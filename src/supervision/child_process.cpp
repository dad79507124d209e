#include "supervision/child_process.h"

#include <sys/socket.h>
#include <unistd.h>

#include "common/child_setup.h"
#include "supervision/termination.h"

namespace tagprobe {

pid_t startHelper(UniqueFd& channel, const std::function<void(int channel)>& body) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return -1;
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
  if (pid > 0) channel = std::move(ours);
  return pid;
}

}  // namespace tagprobe
