/*
 * Turns a descriptor into one that can be read as a file but not used to change it. A regular file
 * gets a second descriptor, a directory is refused, and other input is copied chunk by chunk into
 * a memory file that is sealed once the last byte is in. A failure comes back as a text in the
 * result.
 */
#include "inputs/standard_input.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "common/diagnostics.h"
#include "common/fd_io.h"

namespace tagprobe {

namespace {

StandardInput failed(std::string error) {
  StandardInput none;
  none.error = std::move(error);
  return none;
}

// Picks the largest unit that divides evenly, so nothing is rounded: 2147483648 gives "2 GiB",
// 1610612736 gives "1536 MiB".
std::string sizeText(std::uint64_t bytes) {
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  if (bytes % (kMiB << 10) == 0) return std::to_string(bytes / (kMiB << 10)) + " GiB";
  if (bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace

StandardInput standardInputAsFile(int fd, std::uint64_t bound) {
  struct stat info = {};
  if (::fstat(fd, &info) != 0) return failed(errorText(errno));
  // A directory can be opened and passes fstat(), so it is refused here rather than at the first
  // read.
  if (S_ISDIR(info.st_mode)) return failed(errorText(EISDIR));
  if (S_ISREG(info.st_mode)) {
    // Readers get what they may only read: a file open for writing too
    // (`tagprobe - <> F`) is opened again, read-only.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return failed(errorText(errno));
    StandardInput file;
    // The 3 keeps the duplicate off the standard descriptors. It shares its offset with FD, while
    // a file opened again starts at 0.
    file.fd = (flags & O_ACCMODE) == O_RDONLY
                  ? UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 3))
                  : UniqueFd(::open(("/proc/self/fd/" + std::to_string(fd)).c_str(),
                                    O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file.fd) return failed(errorText(errno));
    return file;
  }
  StandardInput copy;
  // Without MFD_ALLOW_SEALING the seals added below would be refused.
  copy.fd = UniqueFd(::memfd_create("tagprobe-standard-input", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!copy.fd) return failed(errorText(errno));
  std::vector<char> chunk(std::size_t{1} << 16);
  std::uint64_t total = 0;
  for (;;) {
    const ssize_t got = ::read(fd, chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return failed(errorText(errno));
    if (got == 0) break;
    total += static_cast<std::uint64_t>(got);
    // Checked before the write, so the chunk that crosses the bound is never stored; exactly BOUND
    // bytes still pass.
    if (total > bound) {
      return failed("it holds more than " + sizeText(bound) +
                    ", the most read from a stream that is no file");
    }
    if (const int error = writeAll(copy.fd.get(), chunk.data(), static_cast<std::size_t>(got));
        error != 0) {
      return failed(errorText(error));
    }
  }
  // Whoever is handed it can read it and change nothing of it.
  if (::fcntl(copy.fd.get(), F_ADD_SEALS,
              F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    return failed(errorText(errno));
  }
  return copy;
}

}  // namespace tagprobe
