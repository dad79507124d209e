#include "cpu_budget.h"

#include <sys/time.h>

namespace tagprobe {

namespace {

constexpr int kTicksPerSecond = 4;

// Shared with the tick's handler, which may run between any two instructions.
volatile sig_atomic_t filesStarted = 0;
volatile sig_atomic_t ticksOnFile = 0;
volatile sig_atomic_t fileAtLastTick = -1;

void onCpuTick(int) {
  const sig_atomic_t file = filesStarted;
  if (file != fileAtLastTick) {
    fileAtLastTick = file;
    ticksOnFile = 0;
    return;
  }
  if (++ticksOnFile >= kCpuSecondsPerFile * kTicksPerSecond) {
    ::signal(kCpuBudgetSignal, SIG_DFL);
    ::raise(kCpuBudgetSignal);
  }
}

}  // namespace

void startCpuBudget() {
  struct sigaction action = {};
  action.sa_handler = onCpuTick;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  ::sigaction(kCpuBudgetSignal, &action, nullptr);
  // The tick must reach the worker, whatever mask the caller left.
  sigset_t budget;
  sigemptyset(&budget);
  sigaddset(&budget, kCpuBudgetSignal);
  ::sigprocmask(SIG_UNBLOCK, &budget, nullptr);
  itimerval tick = {};
  tick.it_interval.tv_usec = 1000000 / kTicksPerSecond;
  tick.it_value = tick.it_interval;
  ::setitimer(ITIMER_PROF, &tick, nullptr);
}

void startCpuBudgetFile() { filesStarted = filesStarted + 1; }

}  // namespace tagprobe
