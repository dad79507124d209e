#include "inputs/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>

#include <cerrno>

#include "common/diagnostics.h"

namespace tagprobe {

namespace {

// Why NAMED, from stat(), is no file to read; empty when it is one.
std::string refusal(const struct stat& named) {
  // A directory reaches here only when the run does not walk directories.
  if (S_ISDIR(named.st_mode)) return errorText(EISDIR) + " (use -r to walk it)";
  if (!S_ISREG(named.st_mode)) return "not a regular file";
  return {};
}

// Whether the first byte of FILE is in the page cache: one call that never
// waits (a file system without RWF_NOWAIT says no). The end alone would not
// tell: formats whose end the library never reads leave it uncached run
// after run.
bool startIsCached(const OpenedFile& file) {
  char byte = 0;
  iovec into = {&byte, 1};
  return ::preadv2(file.fd.get(), &into, 1, 0, RWF_NOWAIT) == 1;
}

}  // namespace

OpenedFile openInput(const char* path, std::string& reason) {
  // A path renamed over between stat() and open() is looked at again; one
  // that keeps changing is reported as such rather than read half-known.
  for (int attempt = 0; attempt < 3; ++attempt) {
    struct stat named = {};
    if (::stat(path, &named) != 0) {
      const int error = errno;
      reason = errorText(error);
      return {};
    }
    reason = refusal(named);
    if (!reason.empty()) return {};
    UniqueFd fd(::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
      reason = errorText(errno);
      return {};
    }
    struct stat opened = {};
    if (::fstat(fd.get(), &opened) != 0) {
      reason = errorText(errno);
      return {};
    }
    if (opened.st_dev == named.st_dev && opened.st_ino == named.st_ino) {
      return {std::move(fd), opened.st_size, opened.st_dev, opened.st_ino};
    }
  }
  reason = "it kept changing while it was opened";
  return {};
}

void ReadHints::hint(const OpenedFile& file) {
  // An empty file has nothing to read ahead.
  if (file.size <= 0) return;
  constexpr auto kRelaxed = std::memory_order_relaxed;
  if (cachedInARow_.load(kRelaxed) >= kCachedToTrust &&
      passed_.fetch_add(1, kRelaxed) % kLookEvery != 0) {
    return;
  }
  looks_.fetch_add(1, kRelaxed);
  if (startIsCached(file)) {
    cachedInARow_.fetch_add(1, kRelaxed);
    return;
  }
  cachedInARow_.store(0, kRelaxed);
  const off_t span = off_t{kReadBlockSize};
  ::posix_fadvise(file.fd.get(), 0, span, POSIX_FADV_WILLNEED);
  if (file.size > span) ::posix_fadvise(file.fd.get(), file.size - span, span, POSIX_FADV_WILLNEED);
}

std::vector<std::pair<dev_t, ino_t>> filesNamedBy(const char* path) {
  std::vector<std::pair<dev_t, ino_t>> files;
  struct stat info = {};
  if (::lstat(path, &info) != 0) return files;
  files.emplace_back(info.st_dev, info.st_ino);
  // Only a link needs a second look, for the file it leads to.
  if (S_ISLNK(info.st_mode) && ::stat(path, &info) == 0)
    files.emplace_back(info.st_dev, info.st_ino);
  return files;
}

}  // namespace tagprobe
