// The CPU time a worker may spend on one file, kept inside the worker by a
// profiling timer.
#pragma once

#include <signal.h>

namespace tagprobe {

// CPU time the worker may spend on one file, in seconds. Real files, even of
// gigabytes, take milliseconds; past this a file gets "gave up after N s of
// CPU time".
constexpr int kCpuSecondsPerFile = 10;

// The signal that ends a worker over its budget.
constexpr int kCpuBudgetSignal = SIGPROF;

// Starts the budget in the calling process: a profiling timer ticks every
// quarter second of its CPU time, and the tick that finds the same file in
// progress for kCpuSecondsPerFile ends the process by kCpuBudgetSignal.
void startCpuBudget();

// Tells the budget a new file has started; costs no system call.
void startCpuBudgetFile();

}  // namespace tagprobe
