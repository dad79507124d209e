// The zygote: a small process that forks every worker. It is forked from
// the supervisor as the first file is handed over, and so starts with what
// the supervisor held then: the arguments and environment, and of a walk or
// a list its first folders and entries, read ahead. A worker forked from it
// has that and nothing of what came later: no record of another file and no
// later name. The workers are its children, so it reaps them and passes on
// how each ended.
#pragma once

#include "common/media_info.h"

namespace tagprobe {

// The zygote's whole life, in the child after fork(): forks a worker for
// each request on CHANNEL and sends back its descriptors, and each worker's
// wait status once it has ended. Ends when the supervisor closes CHANNEL.
// Workers that read ONE_FILE each stay on the CPU they start on.
[[noreturn]] void runZygote(int channel, ReadPlan plan, bool oneFile);

}  // namespace tagprobe
