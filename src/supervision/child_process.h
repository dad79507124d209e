// The supervisor's handle on one process of the tool's own: the opener, a
// zygote, a reader. It names the process by its pidfd where the kernel has
// one, so that a signal never reaches another process that took its pid
// since, and reaps what it forked itself, so that none is left a zombie.
#pragma once

#include <sys/types.h>

#include <optional>

#include "common/unique_fd.h"
#include "wire/helper_call.h"

namespace tagprobe {

class ChildProcess {
 public:
  ChildProcess() = default;
  // A process another forked (a reader, by a zygote): PID and its PIDFD,
  // empty where the kernel has none. It is never reaped here.
  ChildProcess(pid_t pid, UniqueFd pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Killed and let go, as by end().
  ~ChildProcess() { end(); }

  // Starts the helper CALL says, which talks to this process over one
  // SOCK_SEQPACKET socket: a child that sets itself up as
  // common/child_setup.h says, dying with this process and holding nothing
  // but its end of the socket (descriptor 3), and then becomes a fresh exec
  // of the tool's own binary (holdOwnImage()), with none of this process's
  // memory and an environment of the loader's, the sanitizers' and the test
  // hooks' settings alone. False, with errno set, when it cannot start; else
  // this process's end is in CHANNEL.
  bool startHelper(UniqueFd& channel, const HelperCall& call);

  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  const UniqueFd& pidfd() const { return pidfd_; }

  // Sends SIG through the pidfd, or to the bare pid where there is none
  // (valgrind, kernels before 5.3): one not yet reaped still holds its pid.
  // False once it is gone.
  bool signal(int sig) const;

  // Whether it has ended, with its wait status: only for a process forked
  // here, and only once; it is reaped then. Never waits.
  std::optional<int> reapIfEnded();

  // Kills it and forgets it, never waiting for it unless WAIT says to (a
  // helper that touches no file dies at once): one stuck on a dead share
  // dies when the share answers, and one forked here is reaped then, by
  // reapEnded().
  void end(bool wait = false);

  // Lets go of a process that was signalled and is another's to reap,
  // without a signal more: its pid may be another process's by now.
  void forget();

 private:
  pid_t pid_ = -1;
  UniqueFd pidfd_;
  bool forkedHere_ = false;
};

// Reaps the helpers ended earlier that have died since, never waiting: a
// run that replaces a helper leaves no zombie behind.
void reapEnded();

// Makes this process the one the readers of a zygote that died are left to
// (PR_SET_CHILD_SUBREAPER), so that none lives on as another's, and none is
// waited for: reapLater() names each to reap.
void adoptOrphans();
// Reaps PID by reapEnded() once it has ended, if it is this process's child
// by then; one that is another's is let go.
void reapLater(pid_t pid);

// Opens the tool's own binary, which every helper is a fresh exec of, at
// PATH (the running one, through /proc, or without /proc by the name it was
// started by, unless a test names another), and
// keeps it open for the run, so that a package upgraded mid-run leaves the
// running one to start them; the environment helpers get is taken now too.
// False with errno set when it cannot be opened: no helper can start then.
bool holdOwnImage(const char* path = "/proc/self/exe");

}  // namespace tagprobe
