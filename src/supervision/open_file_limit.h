// The limit on open files, which bounds how many files may be in flight
// between the opener, the supervisor and the readers.
#pragma once

#include <cstddef>

namespace tagprobe {

// Raises this process's soft limit on open files (RLIMIT_NOFILE) to WANTED,
// or to the hard limit if that is lower; never lowers it, and leaves the hard
// limit as it is. The soft limit is the process's own to raise, and the
// common default of 1024 would hold a run with many readers to a fraction of
// what they could have in flight. Returns the soft limit in force afterwards,
// or WANTED when there is none.
std::size_t raiseOpenFileLimit(std::size_t wanted);

}  // namespace tagprobe
