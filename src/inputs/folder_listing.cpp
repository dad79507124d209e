#include "inputs/folder_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "common/diagnostics.h"
#include "common/unique_fd.h"

namespace tagprobe {

namespace {

struct Name {
  std::string name;
  unsigned char type;
};

// The kind of the entry a look-up found, following a link one step to see
// what it leads to.
EntryKind kindOf(int dir, const std::string& name, const struct stat& found) {
  if (S_ISREG(found.st_mode)) return EntryKind::kFile;
  if (S_ISDIR(found.st_mode)) return EntryKind::kFolder;
  if (!S_ISLNK(found.st_mode)) return EntryKind::kOther;
  struct stat target = {};
  if (::fstatat(dir, name.c_str(), &target, 0) != 0) return EntryKind::kLinkNowhere;
  if (S_ISREG(target.st_mode)) return EntryKind::kLinkToFile;
  if (S_ISDIR(target.st_mode)) return EntryKind::kLinkToFolder;
  return EntryKind::kOther;
}

ListingPiece failed(std::uint32_t key, std::string error) {
  ListingPiece piece;
  piece.key = key;
  piece.done = true;
  piece.error = std::move(error);
  return piece;
}

}  // namespace

bool isBeneath(const std::string& path, const std::string& root) {
  if (root.empty() || path.empty()) return false;
  if (root == "/") return path.front() == '/';
  return path.compare(0, root.size(), root) == 0 &&
         (path.size() == root.size() || path[root.size()] == '/');
}

std::string canonicalPathOf(int fd) {
  char target[PATH_MAX];
  const ssize_t got =
      ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
  // Only an absolute path names the file: anything else (a pipe, a deleted
  // file's marker) does not.
  if (got <= 0 || target[0] != '/') return {};
  return std::string(target, static_cast<std::size_t>(got));
}

void listFolder(const ListRequest& request, const std::function<void(ListingPiece&&)>& send) {
  // A folder a walk found is opened as it was found, never through a link
  // it has become since, unless every link is followed.
  const bool followLast = request.argument || request.follow;
  UniqueFd dir(::open(request.path.c_str(),
                      O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLast ? 0 : O_NOFOLLOW)));
  if (!dir) {
    const int error = errno;
    // An argument that is no folder (nor leads to one) is a file to read,
    // whose open says what is wrong with it.
    struct stat named = {};
    if (request.argument &&
        (::stat(request.path.c_str(), &named) != 0 || !S_ISDIR(named.st_mode))) {
      ListingPiece piece;
      piece.key = request.key;
      piece.done = true;
      piece.notAFolder = true;
      send(std::move(piece));
      return;
    }
    send(failed(request.key, !request.argument && (error == ELOOP || error == ENOTDIR)
                                 ? "changed while it was walked"
                                 : errorText(error)));
    return;
  }
  struct stat self = {};
  if (::fstat(dir.get(), &self) != 0) {
    send(failed(request.key, errorText(errno)));
    return;
  }
  const std::string canonical = canonicalPathOf(dir.get());
  // A folder now elsewhere than beneath the folder walked (a parent swapped
  // for a link since) is not walked into.
  if (!request.follow && !request.root.empty() && !isBeneath(canonical, request.root)) {
    send(failed(request.key, "changed while it was walked"));
    return;
  }
  const int listing = ::fcntl(dir.get(), F_DUPFD_CLOEXEC, 0);
  DIR* stream = listing < 0 ? nullptr : ::fdopendir(listing);
  if (!stream) {
    const int error = errno;
    if (listing >= 0) ::close(listing);
    send(failed(request.key, errorText(error)));
    return;
  }
  std::vector<Name> names;
  errno = 0;
  while (const dirent* found = ::readdir(stream)) {
    const std::string name = found->d_name;
    if (name != "." && name != "..") names.push_back({name, found->d_type});
    errno = 0;
  }
  const int error = errno;
  ::closedir(stream);
  if (error != 0) {
    send(failed(request.key, errorText(error)));
    return;
  }
  // Byte order: std::string compares as unsigned bytes.
  std::sort(names.begin(), names.end(),
            [](const Name& a, const Name& b) { return a.name < b.name; });

  ListingPiece piece;
  piece.key = request.key;
  piece.first = request.skip;
  piece.canonical = canonical;
  piece.device = static_cast<std::uint64_t>(self.st_dev);
  piece.inode = static_cast<std::uint64_t>(self.st_ino);
  const auto startPiece = [&](std::size_t first) {
    piece.key = request.key;
    piece.first = static_cast<std::uint32_t>(first);
  };
  // Every entry first, as its folder types it: no look-up, so nothing that
  // can wait on a share stands before any of them.
  {
    std::size_t bytes = 0;
    for (std::size_t k = request.skip; k < names.size(); ++k) {
      const Name& entry = names[k];
      if (bytes + entry.name.size() + 16 > kListingPieceBytes) {
        send(std::move(piece));
        piece = ListingPiece{};
        startPiece(k);
        bytes = 0;
      }
      ListedEntry listed;
      listed.name = entry.name;
      switch (entry.type) {
        case DT_REG:
          listed.kind = EntryKind::kFile;
          break;
        case DT_DIR:
          listed.kind = EntryKind::kFolder;
          break;
        case DT_LNK:
        case DT_UNKNOWN:
          listed.kind = EntryKind::kNeedsLook;
          break;
        default:
          listed.kind = EntryKind::kOther;
          break;
      }
      bytes += listed.name.size() + 16;
      piece.entries.push_back(std::move(listed));
    }
    piece.named = true;
    send(std::move(piece));
    piece = ListingPiece{};
  }
  // Then each that needs it looked up, in order, said before it is: one
  // whose look-up never returns names itself, and the entries after it are
  // known already.
  for (std::size_t k = request.lookFrom; k < names.size(); ++k) {
    const Name& entry = names[k];
    if (entry.type != DT_LNK && entry.type != DT_UNKNOWN) continue;
    startPiece(k);
    piece.lookingAt = entry.name;
    send(std::move(piece));
    piece = ListingPiece{};
    startPiece(k);
    ListedEntry listed;
    listed.name = entry.name;
    struct stat found = {};
    if (::fstatat(dir.get(), entry.name.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0) {
      // Gone since it was listed: said, not dropped.
      listed.kind = EntryKind::kGone;
      listed.reason = errorText(errno);
    } else {
      listed.kind = kindOf(dir.get(), entry.name, found);
    }
    piece.entries.push_back(std::move(listed));
    send(std::move(piece));
    piece = ListingPiece{};
  }
  startPiece(names.size());
  piece.done = true;
  send(std::move(piece));
}

}  // namespace tagprobe
