// Starting the tool's own helper processes.
#pragma once

#include <sys/types.h>

#include <functional>

#include "common/unique_fd.h"

namespace tagprobe {

// Forks a helper process of the tool's own (the opener, the zygote), which
// talks to this one over one SOCK_SEQPACKET socket: the child sets itself up
// as common/child_setup.h says, dying with this process and holding nothing but its end of the
// socket (descriptor 3), and runs BODY with it, never to return. The parent
// gets the child's pid, or -1 with errno set, and its own end in CHANNEL.
pid_t startHelper(UniqueFd& channel, const std::function<void(int channel)>& body);

}  // namespace tagprobe
