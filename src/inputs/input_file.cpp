#include "inputs/input_file.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/uio.h>

#include <cerrno>
#include <string>

#include "common/diagnostics.h"
#include "inputs/folder_listing.h"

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

// Kernel file systems that linux/magic.h does not name.
constexpr unsigned long kConfigFs = 0x62656570;
constexpr unsigned long kFuseControl = 0x65735543;

// Whether a file system of TYPE is one of the kernel's own, whose files say
// what the kernel and other processes hold (environments, memory, keys)
// rather than what a user stored: procfs, sysfs and their kin.
bool isKernelsOwn(decltype(statfs::f_type) type) {
  switch (static_cast<unsigned long>(type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case SELINUX_MAGIC:
    case SMACK_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case BPF_FS_MAGIC:
    case kConfigFs:
    case DEVPTS_SUPER_MAGIC:
    case PSTOREFS_MAGIC:
    case EFIVARFS_MAGIC:
    case kFuseControl:
    case BINFMTFS_MAGIC:
    case NSFS_MAGIC:
      return true;
    default:
      return false;
  }
}

}  // namespace

OpenedFile openInput(const char* path, std::string& reason, int* error) {
  int ignored = 0;
  int& why = error ? *error : ignored;
  why = 0;
  // A handle on what the path names now, which opens nothing: a device, a
  // FIFO or a socket is looked at through it, never opened.
  const UniqueFd handle(::open(path, O_PATH | O_CLOEXEC));
  struct stat named = {};
  if (!handle || ::fstat(handle.get(), &named) != 0) {
    why = errno;
    reason = errorText(why);
    return {};
  }
  reason = refusal(named);
  if (!reason.empty()) return {};
  struct statfs system = {};
  if (::fstatfs(handle.get(), &system) == 0 && isKernelsOwn(system.f_type)) {
    reason = "not a file of the user's: the kernel's own (proc, sys and the like)";
    return {};
  }
  // That same file, opened for reading by the handle, never by the path
  // again: what a link or a rename puts in its place meanwhile is not it.
  const std::string self = "/proc/self/fd/" + std::to_string(handle.get());
  UniqueFd fd(::open(self.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) {
    why = errno;
    // Without /proc there is no other way to reopen the handle: a path
    // opened again could be anything by then.
    reason = why == ENOENT ? "it cannot be opened safely: /proc is not mounted" : errorText(why);
    return {};
  }
  struct stat opened = {};
  if (::fstat(fd.get(), &opened) != 0) {
    why = errno;
    reason = errorText(why);
    return {};
  }
  if (opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) {
    reason = "it kept changing while it was opened";
    return {};
  }
  return {std::move(fd), opened.st_size, opened.st_dev, opened.st_ino};
}

OpenedFile openInputBeneath(const char* path, const std::string& root, std::string& reason,
                            int* error) {
  OpenedFile opened = openInput(path, reason, error);
  if (!opened.fd || root.empty()) return opened;
  // The file opened, not the path: what it names now is what is read.
  if (!isBeneath(canonicalPathOf(opened.fd.get()), root)) {
    reason = "it leads out of the folder walked";
    if (error) *error = 0;
    return {};
  }
  return opened;
}

OpenedFile openHanded(int fd, std::string& reason) {
  OpenedFile opened;
  opened.fd = UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
  struct stat info = {};
  if (!opened.fd || ::fstat(opened.fd.get(), &info) != 0) {
    reason = errorText(errno);
    return {};
  }
  if (!S_ISREG(info.st_mode)) {
    reason = "not a regular file";
    return {};
  }
  opened.size = info.st_size;
  opened.device = info.st_dev;
  opened.inode = info.st_ino;
  return opened;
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
