#include "media_stream.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "diagnostics.h"

namespace tagprobe {

UniqueFd openRegularFile(const char* path, std::string& reason) {
  UniqueFd fd(::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) {
    reason = errorText(errno);
    return fd;
  }
  struct stat info = {};
  if (::fstat(fd.get(), &info) != 0) {
    reason = errorText(errno);
    return UniqueFd();
  }
  if (S_ISDIR(info.st_mode)) {
    reason = errorText(EISDIR);
    return UniqueFd();
  }
  if (!S_ISREG(info.st_mode)) {
    reason = "not a regular file";
    return UniqueFd();
  }
  return fd;
}

PathStream::PathStream(UniqueFd fd, const char* path)
    : fd_(std::move(fd)), file_(fd_.get(), true), path_(path) {
  if (file_.isOpen()) fd_.release();
}

}  // namespace tagprobe
