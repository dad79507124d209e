#include "write/replace_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "common/armed_file.h"
#include "common/fd_io.h"
#include "common/unique_fd.h"

namespace tagprobe {

namespace {

constexpr char kTempPrefix[] = ".tagprobe-";
constexpr char kTempSuffix[] = ".tmp";

// A temporary name is made to live only between a link and a rename, but a
// SIGKILL in that instant leaves it behind. Such leftovers, of a process that
// is gone and at least a minute old, are removed from DIR_FD the first time a
// run needs a temporary name there: only this user's, for in a shared folder
// another user's run may have a file of the same name in use.
void removeStaleTemporaries(int dirFd) {
  static std::vector<std::pair<dev_t, ino_t>> swept;
  struct stat dir = {};
  if (::fstatat(dirFd, ".", &dir, 0) != 0) return;
  const std::pair<dev_t, ino_t> id(dir.st_dev, dir.st_ino);
  if (std::find(swept.begin(), swept.end(), id) != swept.end()) return;
  swept.push_back(id);
  const int listing = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  DIR* entries = ::fdopendir(listing);
  if (!entries) {
    ::close(listing);
    return;
  }
  const time_t now = ::time(nullptr);
  while (const dirent* entry = ::readdir(entries)) {
    long pid = 0;
    unsigned long serial = 0;
    int consumed = 0;
    const std::string_view name(entry->d_name);
    if (name.rfind(kTempPrefix, 0) != 0 ||
        std::sscanf(entry->d_name, ".tagprobe-%ld-%lu.tmp%n", &pid, &serial, &consumed) != 2 ||
        static_cast<std::size_t>(consumed) != name.size() || pid <= 0 || pid == ::getpid()) {
      continue;
    }
    struct stat info = {};
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH ||
        ::fstatat(dirFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || now - info.st_mtime < 60) {
      continue;
    }
    ::unlinkat(dirFd, entry->d_name, 0);
  }
  ::closedir(entries);
}

// What linkUnnamed() returns when an unnamed file cannot be linked here.
constexpr int kCannotLinkUnnamed = -2;

// Calls NAME_AT(name) under fresh temporary names until one is not taken;
// returns its errno, or 0 with NAME set.
template <typename NameAt>
int withFreshName(std::string& name, const NameAt& nameAt) {
  static unsigned long serial = 0;
  const std::string prefix = kTempPrefix + std::to_string(::getpid()) + "-";
  int error = EEXIST;
  for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
    name = prefix + std::to_string(serial++) + kTempSuffix;
    error = nameAt(name);
  }
  return error;
}

// A temporary name in the directory, removed unless it was renamed into
// place, on every path and on the terminating signals.
class TempName {
 public:
  explicit TempName(int dirFd) : dirFd_(dirFd) {}
  TempName(const TempName&) = delete;
  TempName& operator=(const TempName&) = delete;
  ~TempName() { remove(); }

  // Gives NAME_AT fresh names until one is not taken; then owns that one.
  template <typename NameAt>
  int take(const NameAt& nameAt) {
    removeStaleTemporaries(dirFd_);
    std::string name;
    // Armed before the name exists: removing a name not yet there is harmless.
    const int error = withFreshName(name, [&](const std::string& candidate) {
      armCleanup(dirFd_, candidate.c_str());
      return nameAt(candidate);
    });
    if (error != 0) {
      disarmCleanup();
      return error;
    }
    name_ = name;
    return 0;
  }

  // Renames the name onto TARGET; it is then no longer ours.
  int renameOnto(const std::string& target) {
    if (::renameat(dirFd_, name_.c_str(), dirFd_, target.c_str()) != 0) return errno;
    disarmCleanup();
    name_.clear();
    return 0;
  }

 private:
  void remove() {
    if (name_.empty()) return;
    ::unlinkat(dirFd_, name_.c_str(), 0);
    disarmCleanup();
    name_.clear();
  }

  int dirFd_;
  std::string name_;
};

// Whether an existing TARGET may go: errno, kReplaceRefused or 0. A directory
// never can; saying so here gives EISDIR whatever a sandbox makes of the
// rename that would find out.
int checkExisting(int dirFd, const std::string& target, const MayReplace& mayReplace) {
  struct stat existing = {};
  if (::fstatat(dirFd, target.c_str(), &existing, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? 0 : errno;
  }
  if (S_ISDIR(existing.st_mode)) return EISDIR;
  return !mayReplace || mayReplace(existing, true) ? 0 : kReplaceRefused;
}

// Links the unnamed file FD into the directory as NAME; fails with EEXIST when
// NAME is taken. Through /proc, which needs no privilege; AT_EMPTY_PATH, the
// other way, needs CAP_DAC_READ_SEARCH.
int linkUnnamed(int fd, int dirFd, const std::string& name) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), dirFd, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  const int viaProc = errno;
  if (viaProc == EEXIST) return EEXIST;
  // Without /proc mounted the first way fails with ENOENT, as it does when the
  // directory is gone; then the second way is worth a try. When it fails too
  // (EPERM for want of the capability), the unnamed file cannot be linked at
  // all, and the named way is the one whose errors count.
  if (viaProc != ENOENT) return viaProc;
  if (::linkat(fd, "", dirFd, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
  return errno == EEXIST ? EEXIST : kCannotLinkUnnamed;
}

int replaceThroughUnnamedFile(int fd, int dirFd, const std::string& name, const char* data,
                              std::size_t size, const MayReplace& mayReplace) {
  UniqueFd file(fd);
  if (const int error = writeAll(file.get(), data, size)) return error;
  if (const int error = linkUnnamed(file.get(), dirFd, name); error != EEXIST) {
    return error != 0 ? error : file.close();
  }
  if (const int error = checkExisting(dirFd, name, mayReplace)) return error;
  TempName temp(dirFd);
  const int linked = temp.take(
      [&](const std::string& candidate) { return linkUnnamed(file.get(), dirFd, candidate); });
  if (linked != 0) return linked;
  if (const int error = file.close()) return error;
  return temp.renameOnto(name);
}

// Whether NAME in DIR_FD, which EXISTING describes, is a regular file that
// holds exactly SIZE bytes at DATA already.
bool holdsAlready(int dirFd, const std::string& name, const struct stat& existing, const char* data,
                  std::size_t size) {
  if (!S_ISREG(existing.st_mode) || existing.st_size != static_cast<off_t>(size)) return false;
  const UniqueFd file(
      ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file) return false;
  struct stat opened = {};
  // The size as opened: a file that grows while it is compared is a race
  // that no further read would close.
  if (::fstat(file.get(), &opened) != 0 || opened.st_ino != existing.st_ino ||
      opened.st_dev != existing.st_dev || opened.st_size != existing.st_size) {
    return false;
  }
  char chunk[65536];
  for (std::size_t done = 0; done < size;) {
    const ssize_t got =
        ::pread(file.get(), chunk, std::min(sizeof chunk, size - done), static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || std::memcmp(chunk, data + done, static_cast<std::size_t>(got)) != 0) {
      return false;
    }
    done += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace

int replaceFile(int dirFd, const std::string& name, const char* data, std::size_t size,
                const MayReplace& mayReplace, const std::function<void()>& beforeWriting) {
  // A cover already there, byte for byte, is left as it is: a run over an
  // unchanged collection writes nothing.
  struct stat existing = {};
  if (::fstatat(dirFd, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
      holdsAlready(dirFd, name, existing, data, size)) {
    return !mayReplace || mayReplace(existing, false) ? 0 : kReplaceRefused;
  }
  if (beforeWriting) beforeWriting();
  const int fd = ::openat(dirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd >= 0) {
    const int error = replaceThroughUnnamedFile(fd, dirFd, name, data, size, mayReplace);
    if (error != kCannotLinkUnnamed) return error;
  }
  // An old kernel or a file system without unnamed files, or no way to link
  // one (no /proc, no privilege); or a directory that takes no files at all,
  // which the named way describes better (a removed one gives EPERM here,
  // ENOENT there).
  return replaceFileThroughNamedFile(dirFd, name, data, size, mayReplace);
}

int replaceFileThroughNamedFile(int dirFd, const std::string& name, const char* data,
                                std::size_t size, const MayReplace& mayReplace,
                                const std::function<void()>& beforeWriting) {
  if (beforeWriting) beforeWriting();
  TempName temp(dirFd);
  UniqueFd file;
  const int created = temp.take([&](const std::string& candidate) {
    file = UniqueFd(::openat(dirFd, candidate.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
    return file ? 0 : errno;
  });
  if (created != 0) return created;
  if (const int error = writeAll(file.get(), data, size)) return error;
  if (const int error = file.close()) return error;
  if (const int error = checkExisting(dirFd, name, mayReplace)) return error;
  return temp.renameOnto(name);
}

}  // namespace tagprobe
