// Running the file loop in a worker process, so that a file which crashes the
// metadata library costs only its own report.
#pragma once

namespace tagprobe {

// Address-space cap of the worker, in bytes. No real media file comes near it;
// a file that makes the library ask for more fails with "out of memory".
constexpr unsigned long long kWorkerMemoryLimit = 4ULL << 30;

// Reports PATHS[0..COUNT) like reportToStandardOutput, in one worker process
// that tells this one over a pipe which argument it is on. When a worker dies
// of a signal, the argument in progress gets a diagnostic naming the signal and
// a new worker goes on with the next one. A worker killed by SIGPIPE ends the
// run the same way, quietly. Returns the exit status: 1 after any failure.
int superviseFileLoop(const char* const* paths, int count);

}  // namespace tagprobe
