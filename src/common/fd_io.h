// Bytes onto a file descriptor, whole.
#pragma once

#include <cstddef>

namespace tagprobe {

// Writes all SIZE bytes at DATA to FD, retrying after signals and short
// writes. Returns 0, or the errno of the write that failed.
int writeAll(int fd, const char* data, std::size_t size);

}  // namespace tagprobe
