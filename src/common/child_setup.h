// What every process the tool starts does first, in the child after fork():
// nothing here needs more than the C library.
#pragma once

#include <vector>

namespace tagprobe {

// Ends the calling child when its parent dies (and at once, when it died
// already): nothing the tool starts outlives a supervisor that was killed.
void dieWithParent();

// Leaves the calling child with KEEP moved to the descriptors 3, 4, … in
// order, the standard descriptors on /dev/null (standard error stays in
// sanitized builds, for the sanitizers' reports; where no /dev/null is to be
// seen, as in an empty root, the ones it has, which must be open) and
// nothing else: no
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

}  // namespace tagprobe
