/*
 * Ends the process on a terminating signal, or passes the signal to workers when a shared table of
 * slots holds their pids. The handler reads that table while ordinary code fills and clears it, so
 * a caller that forks keeps the signals blocked until the pid is in. A signal passed on is left in
 * a flag for ordinary code to poll.
 */
#include "supervision/termination.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "common/armed_file.h"

namespace tagprobe {

namespace {

constexpr int kSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};

// Workers the signal goes on to; 0 for a free slot.
volatile sig_atomic_t forwarded[kMaxForwarded] = {};
volatile sig_atomic_t pending = 0;

sigset_t terminationSet() {
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : kSignals) sigaddset(&set, sig);
  return set;
}

void onTermination(int sig) {
  // The interrupted code may be about to read errno, which kill() can change.
  const int savedErrno = errno;
  removeArmedFile();
  bool any = false;
  for (const volatile sig_atomic_t& worker : forwarded) {
    const pid_t pid = worker;
    // kill() with pid 0 would signal the whole process group.
    if (pid <= 0) continue;
    any = true;
    ::kill(pid, sig);
  }
  if (!any) endBySignal(sig);
  pending = sig;
  errno = savedErrno;
}

}  // namespace

void handleTerminationSignals() {
  for (const int sig : kSignals) {
    struct sigaction old = {};
    if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction action = {};
    action.sa_handler = onTermination;
    // Every one of them blocked while one is handled: one cleanup, one end.
    action.sa_mask = terminationSet();
    action.sa_flags = SA_RESTART;
    ::sigaction(sig, &action, nullptr);
  }
}

bool forwardTerminationTo(pid_t worker) {
  for (volatile sig_atomic_t& slot : forwarded) {
    if (slot == 0) {
      slot = worker;
      return true;
    }
  }
  return false;
}

void stopForwardingTo(pid_t worker) {
  for (volatile sig_atomic_t& slot : forwarded) {
    if (slot == worker) slot = 0;
  }
}

void forwardToNone() {
  for (volatile sig_atomic_t& slot : forwarded) slot = 0;
}

int pendingTermination() { return pending; }

void endBySignal(int sig) {
  ::signal(sig, SIG_DFL);
  // Within the handler SIG is still blocked, so raise() alone would leave it pending until the
  // handler returned.
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(sig);
  // Only a signal whose default is to go on (none of ours) gets here.
  ::_exit(128 + sig);
}

TerminationBlock::TerminationBlock() {
  const sigset_t set = terminationSet();
  ::sigprocmask(SIG_BLOCK, &set, &saved_);
}

TerminationBlock::~TerminationBlock() { unblock(); }

// The saved mask is kept, so after an early call the destructor sets the same one again.
void TerminationBlock::unblock() const { ::sigprocmask(SIG_SETMASK, &saved_, nullptr); }

}  // namespace tagprobe
