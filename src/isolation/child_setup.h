// What every process the supervisor starts does first.
#pragma once

#include <sys/types.h>

#include <functional>
#include <vector>

#include "common/unique_fd.h"

namespace tagprobe {

// Ends the calling child when its parent dies (and at once, when it died
// already): nothing the tool starts outlives a supervisor that was killed.
void dieWithParent();

// Leaves the calling child with KEEP moved to the descriptors 3, 4, … in
// order, the standard descriptors on /dev/null (standard error stays in
// sanitized builds, for the sanitizers' reports) and nothing else: no
// report, terminal or file the caller handed down is within its reach, and
// nothing keeps a pipe of the caller's open once the supervisor is gone.
void keepOnlyDescriptors(const std::vector<int>& keep);

// Terminating signals back to their default action, except those left
// ignored: a child has no temporary file of its own to remove.
void defaultTerminationSignals();

// Keeps the calling process on the CPU it runs on now, where it can: one
// that lives for one file and never moves leaves no other CPU to be told
// when its memory goes. Nothing changes where that CPU cannot be named.
void stayOnThisCpu();

// Forks a helper process of the tool's own (the opener, the zygote), which
// talks to this one over one SOCK_SEQPACKET socket: the child sets itself up
// as above, dying with this process and holding nothing but its end of the
// socket (descriptor 3), and runs BODY with it, never to return. The parent
// gets the child's pid, or -1 with errno set, and its own end in CHANNEL.
pid_t startHelper(UniqueFd& channel, const std::function<void(int channel)>& body);

}  // namespace tagprobe
