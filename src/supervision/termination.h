// Ending on a terminating signal (SIGHUP, SIGINT, SIGQUIT, SIGTERM) as a shell
// expects, killed by that signal, without leaving a temporary file behind.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include "common/run_config.h"

namespace tagprobe {

// Installs the handler for the four signals, except those the caller left
// ignored (as a shell does for background jobs). While forwardTerminationTo()
// names no process, the handler removes the armed file (armed_file.h) and ends the process by
// the signal.
void handleTerminationSignals();

// The most workers the handler passes a signal on to.
constexpr int kMaxForwarded = kMaxJobs;

// While any worker is named, the handler passes the signal on to each and
// remembers it instead of ending this process. Call with the signals blocked
// around fork() (see TerminationBlock), so that no signal falls between the
// two. False when kMaxForwarded are named already.
bool forwardTerminationTo(pid_t worker);
// WORKER is gone: the handler no longer names it.
void stopForwardingTo(pid_t worker);
// Names no worker: in a child, which has none of its parent's.
void forwardToNone();

// The signal passed on to a worker, or 0.
int pendingTermination();

// Ends the process by SIG with its default action.
[[noreturn]] void endBySignal(int sig);

// Blocks the four signals for its lifetime, then restores the mask.
class TerminationBlock {
 public:
  TerminationBlock();
  TerminationBlock(const TerminationBlock&) = delete;
  TerminationBlock& operator=(const TerminationBlock&) = delete;
  ~TerminationBlock();

  // Restores the mask now, as in a child that never leaves the block's scope.
  void unblock() const;

 private:
  sigset_t saved_;
};

}  // namespace tagprobe
