#include "inputs/path_source.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <utility>

#include "common/diagnostics.h"

namespace tagprobe {

// A directory being walked: the folder itself, open, its entries, sorted,
// and how far the walk is.
struct PathSource::Directory {
  UniqueFd fd;
  std::string path;
  std::string below;  // the path below the folder walked, "" for that folder
  std::vector<std::string> names;
  std::size_t next = 0;
};

namespace {

std::string joined(const std::string& dir, const std::string& name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// The last component of PATH, less any slashes after it.
std::string_view lastName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos || path.size() == 1 ? path : path.substr(slash + 1);
}

std::string lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

PathSource::PathSource(std::vector<std::string> arguments, bool recursive, UniqueFd list,
                       std::vector<std::string> extensions, std::string listName)
    : arguments_(std::move(arguments)),
      recursive_(recursive),
      list_(std::move(list)),
      listName_(std::move(listName)),
      extensions_(std::move(extensions)) {
  std::sort(extensions_.begin(), extensions_.end());
  if (!list_ && !recursive_) knownCount_ = static_cast<long>(arguments_.size());
}

PathSource::~PathSource() = default;

bool PathSource::hasMediaExtension(const std::string& name) const {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || name.find('/', dot) != std::string::npos) return false;
  return std::binary_search(extensions_.begin(), extensions_.end(), lowered(name.substr(dot + 1)));
}

bool PathSource::enter(int parent, const std::string& name, const std::string& dir,
                       const std::string& below, Entry& entry) {
  // Relative to the folder it was found in, and never through a link: a
  // folder swapped for a link since it was listed leads nowhere else.
  UniqueFd fd(::openat(parent, name.c_str(),
                       O_RDONLY | O_DIRECTORY | O_CLOEXEC | (parent == AT_FDCWD ? 0 : O_NOFOLLOW)));
  if (!fd) {
    entry = {dir,
             errno == ELOOP || errno == ENOTDIR ? "changed while it was walked" : errorText(errno)};
    return false;
  }
  const int listing = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0);
  DIR* stream = listing < 0 ? nullptr : ::fdopendir(listing);
  if (!stream) {
    entry = {dir, errorText(errno)};
    if (listing >= 0) ::close(listing);
    return false;
  }
  auto directory = std::make_unique<Directory>();
  directory->fd = std::move(fd);
  directory->path = dir;
  directory->below = below;
  errno = 0;
  while (const dirent* found = ::readdir(stream)) {
    const std::string listed = found->d_name;
    if (listed != "." && listed != "..") directory->names.push_back(listed);
    errno = 0;
  }
  const int error = errno;
  ::closedir(stream);
  if (error != 0) {
    entry = {dir, errorText(error)};
    return false;
  }
  // Byte order: std::string compares as unsigned bytes.
  std::sort(directory->names.begin(), directory->names.end());
  walk_.push_back(std::move(directory));
  return true;
}

bool PathSource::nextFromWalk(Entry& entry) {
  while (!walk_.empty()) {
    Directory& top = *walk_.back();
    if (top.next == top.names.size()) {
      walk_.pop_back();
      continue;
    }
    const std::string& name = top.names[top.next++];
    const std::string path = joined(top.path, name);
    const std::string below = top.below.empty() ? name : top.below + "/" + name;
    struct stat info = {};
    if (::fstatat(top.fd.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      // Gone since it was listed: said, not dropped.
      entry = {path, errorText(errno)};
      return true;
    }
    if (S_ISDIR(info.st_mode)) {
      if (!filter_.keepsFolder(name, below)) continue;
      if (!enter(top.fd.get(), name, path, below, entry)) return true;
      continue;
    }
    if (!filter_.keepsFile(name, below)) continue;
    // A link is followed to a file, never to a directory; one that leads
    // nowhere, under a media file's name, is a file whose open says why.
    if (S_ISLNK(info.st_mode)) {
      if (::stat(path.c_str(), &info) != 0) {
        if (!hasMediaExtension(path)) continue;
        entry = {path, {}};
        return true;
      }
      if (!S_ISREG(info.st_mode)) continue;
    }
    if (S_ISREG(info.st_mode) && hasMediaExtension(path)) {
      entry = {path, {}};
      return true;
    }
  }
  return false;
}

PathSource::Next PathSource::nextFromList(std::string& path) {
  for (;;) {
    // Entries are taken from LIST_START_ on: erasing each from the front
    // would move the rest of the buffer once for every entry.
    const std::size_t end = listBuffer_.find('\0', listStart_);
    if (end != std::string::npos) {
      path.assign(listBuffer_, listStart_, end - listStart_);
      listStart_ = end + 1;
      return Next::kEntry;
    }
    listBuffer_.erase(0, listStart_);
    listStart_ = 0;
    if (listEnded_) {
      if (listBuffer_.empty()) return Next::kEnd;
      // The last entry needs no NUL after it.
      path = std::move(listBuffer_);
      listBuffer_.clear();
      return Next::kEntry;
    }
    // Read only what is there, so that reports already done are not held
    // back by a list that is still being written.
    pollfd readable = {list_.get(), POLLIN, 0};
    if (::poll(&readable, 1, 0) == 0) return Next::kWait;
    char chunk[65536];
    const ssize_t got = ::read(list_.get(), chunk, sizeof chunk);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got < 0) listError_ = errorText(errno);
    if (got <= 0) {
      listEnded_ = true;
    } else {
      listBuffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }
}

PathSource::Next PathSource::next(Entry& entry) {
  for (;;) {
    if (nextFromWalk(entry)) return Next::kEntry;
    std::string path;
    const bool listed = static_cast<bool>(list_);
    if (list_) {
      const Next got = nextFromList(path);
      if (got == Next::kEnd && !listError_.empty()) {
        entry = {listName_, std::exchange(listError_, {})};
        return Next::kEntry;
      }
      if (got != Next::kEntry) return got;
    } else if (nextArgument_ < arguments_.size()) {
      path = arguments_[nextArgument_++];
    } else {
      return Next::kEnd;
    }
    struct stat info = {};
    // A folder named as an argument is walked even through a link.
    const bool folder = recursive_ && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    if (filter_.any()) {
      const std::string_view name = lastName(path);
      if (folder ? !filter_.keepsFolder(name, path) : !filter_.keepsFile(name, path)) {
        // A list's entry goes as a walk's does; an argument is said.
        if (listed) continue;
        entry = {path, {}};
        entry.leftOut = true;
        return Next::kEntry;
      }
    }
    if (folder) {
      if (!enter(AT_FDCWD, path, path, "", entry)) return Next::kEntry;
      continue;
    }
    entry = {path, {}};
    return Next::kEntry;
  }
}

}  // namespace tagprobe
