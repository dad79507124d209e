/*
 * Drains a buffer through repeated write(2) calls; an empty one succeeds without any call.
 */
#include "common/fd_io.h"

#include <unistd.h>

#include <cerrno>

namespace tagprobe {

int writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      // An interrupted call wrote nothing, so data and size still stand.
      if (errno == EINTR) continue;
      return errno;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return 0;
}

}  // namespace tagprobe
