// The zygote: a small process, started before the first file is read, that
// forks every worker. A worker forked from it starts with nothing of the
// supervisor's: no record of another file, no list, no memory to inherit.
// The workers are its children, so it reaps them and passes on how each
// ended.
#pragma once

#include "common/media_info.h"

namespace tagprobe {

// The zygote's whole life, in the child after fork(): forks a worker for
// each request on CHANNEL and sends back its descriptors, and each worker's
// wait status once it has ended. Ends when the supervisor closes CHANNEL.
// Workers that read ONE_FILE each stay on the CPU they start on.
[[noreturn]] void runZygote(int channel, ReadDepth depth, bool oneFile);

}  // namespace tagprobe
