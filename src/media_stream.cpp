/*
 * Opens the path first and checks the open descriptor afterwards, so type and size belong to the
 * very file returned, even if the path is replaced meanwhile.
 */
#include "media_stream.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "diagnostics.h"

namespace tagprobe {

OpenedFile openRegularFile(const char* path, std::string& reason) {
  UniqueFd fd(::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) {
    reason = errorText(errno);
    return {};
  }
  struct stat info = {};
  if (::fstat(fd.get(), &info) != 0) {
    reason = errorText(errno);
    return {};
  }
  // open() accepts a directory read-only, so it is refused here.
  if (S_ISDIR(info.st_mode)) {
    reason = errorText(EISDIR);
    return {};
  }
  if (!S_ISREG(info.st_mode)) {
    reason = "not a regular file";
    return {};
  }
  return {std::move(fd), info.st_size};
}

}  // namespace tagprobe
