// What the tool sets at start, whatever state its caller left the process in.
#pragma once

namespace tagprobe {

// Opens any of the standard descriptors 0 to 2 that is closed on /dev/null, in
// the direction that makes use of it fail (0 write-only, 1 and 2 read-only),
// as gnulib's stdopen does: no later pipe or file can take their numbers, and
// a report to a closed standard output fails with EBADF instead of vanishing.
void openStandardDescriptors();

// Sets the signal dispositions the tool relies on: SIGCHLD to the default, so
// that the worker can be waited for even when the caller ignored it, and
// SIGXFSZ ignored, so that a file-size limit makes writes fail with EFBIG
// instead of killing the process.
void setSignalDispositions();

}  // namespace tagprobe
