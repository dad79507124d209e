// Running the file loop in a worker process, so that a file which crashes the
// metadata library, exhausts its memory or keeps it busy costs only its own
// report.
#pragma once

#include "diagnostics.h"

namespace tagprobe {

// Address-space cap of the worker, in bytes. Real files need a few MiB plus
// their cover; a file that makes the library ask for more fails with "out of
// memory".
constexpr unsigned long long kWorkerMemoryLimit = 1ULL << 30;

// Reports PATHS[0..END) like reportToStandardOutput, escaped for a terminal
// when TERMINAL says standard output is one, in a worker process that tells
// this one through shared memory which argument it is on. When a worker dies of a
// signal, runs out of memory or out of CPU time, the argument in progress gets
// a diagnostic and a new worker goes on with the next one. A worker killed by
// SIGPIPE ends the run the same way, quietly, and a terminating signal that
// this process gets ends it by that signal once the worker is gone. Where no
// worker can be started, the rest is reported in this process, with a warning
// that crash isolation is off. Every failure, the workers' included, is
// marked in DIAGNOSTICS.
void superviseFileLoop(const char* const* paths, int end, bool terminal, Diagnostics& diagnostics);

}  // namespace tagprobe
