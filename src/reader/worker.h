// The worker process: it reads files and sends what it read to the
// supervisor, and can do nothing else.
#pragma once

#include "common/media_info.h"
#include "wire/worker_record.h"

namespace tagprobe {

// Address-space cap of the worker, in bytes. Real files need a few MiB plus
// their cover; a file that makes the library ask for more fails with "out of
// memory".
constexpr unsigned long long kWorkerMemoryLimit = 1ULL << 30;

// Where a worker has its channel to the supervisor: the first descriptor
// after the standard ones. Its filter is compiled for it ahead of time.
constexpr int kWorkerChannel = 3;

// The whole life of a worker, in the child after fork(): limits itself, keeps
// of its descriptors only CHANNEL (the writing end to the supervisor) and
// REQUESTS (where the files it is to read come, open, with their paths),
// enters the sandbox, then reads the files in the order they come and sends
// one record per
// file on the channel, in order, each read and checked as PLAN says. Ends when the
// requests end, or after a file that ran it out of memory.
[[noreturn]] void runWorker(int channel, int requests, ReadPlan plan);

}  // namespace tagprobe
