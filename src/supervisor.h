// Running the file loop in a worker process, so that a file which crashes the
// metadata library costs only its own report.
#pragma once

#include "diagnostics.h"

namespace tagprobe {

// Address-space cap of the worker, in bytes. No real media file comes near it;
// a file that makes the library ask for more fails with "out of memory".
constexpr unsigned long long kWorkerMemoryLimit = 4ULL << 30;

// Reports PATHS[0..END) like reportToStandardOutput, in one worker process
// that tells this one over a pipe which argument it is on. When a worker dies
// of a signal, the argument in progress gets a diagnostic naming the signal and
// a new worker goes on with the next one. A worker killed by SIGPIPE ends the
// run the same way, quietly. Every failure, the workers' included, is marked
// in DIAGNOSTICS.
void superviseFileLoop(const char* const* paths, int end, Diagnostics& diagnostics);

}  // namespace tagprobe
