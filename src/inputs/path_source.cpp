#include "inputs/path_source.h"

#include "common/media_info.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <utility>

#include "common/diagnostics.h"

namespace tagprobe {

// A folder being walked: what its listing has brought so far, and how far
// the walk is in it.
struct PathSource::Directory {
  std::uint32_t key = 0;
  std::string path;
  std::string below;  // the path below the folder walked, "" for that folder
  std::string root;   // the canonical path of the folder walked
  bool argument = false;
  bool answered = false;  // its first piece came
  bool named = false;     // every entry is among ENTRIES
  bool done = false;      // its last piece came
  bool notAFolder = false;
  bool leftOutAsFolder = false;  // an argument the filter leaves out, if it is a folder
  std::string error;             // why it could not be listed
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::vector<ListedEntry> entries;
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

PathSource::Entry named(std::string path, std::string error = {}) {
  PathSource::Entry entry;
  entry.path = std::move(path);
  entry.error = std::move(error);
  return entry;
}

std::string lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

PathSource::PathSource(std::vector<std::string> arguments, bool recursive, UniqueFd list,
                       std::vector<std::string> extensions, std::string listName, bool follow,
                       std::uint32_t keyBase)
    : arguments_(std::move(arguments)),
      recursive_(recursive),
      list_(std::move(list)),
      listName_(std::move(listName)),
      extensions_(std::move(extensions)),
      follow_(follow),
      keyBase_(keyBase & kKeyBit) {
  std::sort(extensions_.begin(), extensions_.end());
  if (!list_ && !recursive_) knownCount_ = static_cast<long>(arguments_.size());
}

PathSource::~PathSource() = default;

bool PathSource::hasMediaExtension(const std::string& name) const {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || name.find('/', dot) != std::string::npos) return false;
  return std::binary_search(extensions_.begin(), extensions_.end(), lowered(name.substr(dot + 1)));
}

void PathSource::enter(const std::string& path, const std::string& below, const std::string& root,
                       bool argument) {
  auto directory = std::make_unique<Directory>();
  directory->key = keyBase_ | (nextKey_++ & ~kKeyBit);
  directory->path = path;
  directory->below = below;
  directory->root = root;
  directory->argument = argument;
  requests_.push_back(requestFor(*directory));
  walk_.push_back(std::move(directory));
}

ListRequest PathSource::requestFor(const Directory& directory) const {
  ListRequest request;
  request.key = directory.key;
  request.path = directory.path;
  request.argument = directory.argument;
  request.follow = follow_;
  if (!follow_) request.root = directory.root;
  request.skip = static_cast<std::uint32_t>(directory.entries.size());
  return request;
}

std::vector<ListRequest> PathSource::takeRequests() {
  std::vector<ListRequest> taken;
  taken.swap(requests_);
  return taken;
}

std::vector<ListRequest> PathSource::outstanding() const {
  std::vector<ListRequest> asked;
  for (const auto& directory : walk_) {
    if (!directory->done) asked.push_back(requestFor(*directory));
  }
  return asked;
}

void PathSource::listed(ListingPiece piece) {
  const auto at = std::find_if(walk_.rbegin(), walk_.rend(),
                               [&](const auto& directory) { return directory->key == piece.key; });
  // A folder the walk has left since (a loop it found): nothing to add.
  if (at == walk_.rend() || (*at)->done) return;
  Directory& directory = **at;
  if (!directory.answered) {
    directory.answered = true;
    directory.notAFolder = piece.notAFolder;
    directory.device = piece.device;
    directory.inode = piece.inode;
    // An argument is walked from itself, as the kernel names it.
    if (directory.argument) directory.root = piece.canonical;
  }
  // An entry named before is the answer of its look-up, in its place; one
  // not named yet comes after the others.
  for (std::size_t k = 0; k < piece.entries.size(); ++k) {
    const std::size_t place = piece.first + k;
    if (place < directory.entries.size()) {
      if (directory.entries[place].kind == EntryKind::kNeedsLook) {
        directory.entries[place] = std::move(piece.entries[k]);
      }
    } else if (place == directory.entries.size()) {
      directory.entries.push_back(std::move(piece.entries[k]));
    }
  }
  if (piece.named) directory.named = true;
  if (piece.done) {
    directory.done = true;
    directory.error = std::move(piece.error);
  }
}

PathSource::Next PathSource::nextFromWalk(Entry& entry) {
  while (!walk_.empty()) {
    Directory& top = *walk_.back();
    if (!top.answered) return Next::kWaitListing;
    if (top.argument && !top.notAFolder && top.leftOutAsFolder) {
      // A folder the filter leaves out, named as an argument: said.
      std::string path = top.path;
      const bool listed = listedArgument_;
      walk_.pop_back();
      if (listed) continue;
      entry = named(path);
      entry.leftOut = true;
      return Next::kEntry;
    }
    if (top.argument && top.notAFolder) {
      // An argument that is no folder is a file to read, as named.
      std::string path = top.path;
      const bool listed = listedArgument_;
      walk_.pop_back();
      if (namedFile(path, listed, entry)) return Next::kEntry;
      continue;
    }
    if (top.next == top.entries.size()) {
      if (!top.done) return Next::kWaitListing;
      std::string error = std::move(top.error);
      std::string path = top.path;
      const bool whole = top.named;
      walk_.pop_back();
      // A folder that could not be walked, or not to its end, is said, not
      // dropped; one whose every entry was named has said all it had.
      if (!error.empty() && !whole) {
        entry = named(path, std::move(error));
        return Next::kEntry;
      }
      continue;
    }
    // A folder the walk is in already, by a link (-L): a loop, said once.
    if (top.next == 0 && follow_ && walk_.size() > 1 &&
        std::any_of(walk_.begin(), walk_.end() - 1, [&](const auto& outer) {
          return outer->device == top.device && outer->inode == top.inode;
        })) {
      entry = named(top.path, "a file system loop: it leads back to a folder the walk is in");
      walk_.pop_back();
      return Next::kEntry;
    }
    // An entry whose look-up is to come is waited for; one whose look-up
    // never came, once the listing is over, is said.
    if (top.entries[top.next].kind == EntryKind::kNeedsLook) {
      if (!top.done) return Next::kWaitListing;
      const std::string path = joined(top.path, top.entries[top.next++].name);
      entry = named(path, top.error.empty() ? "it could not be looked at" : top.error);
      return Next::kEntry;
    }
    const ListedEntry& found = top.entries[top.next++];
    const std::string& name = found.name;
    const std::string path = joined(top.path, name);
    const std::string below = top.below.empty() ? name : top.below + "/" + name;
    switch (found.kind) {
      case EntryKind::kGone:
        // Gone since it was listed, or never answered: said, not dropped.
        entry = named(path, found.reason);
        return Next::kEntry;
      case EntryKind::kLinkToFolder:
        if (!follow_) continue;
        [[fallthrough]];
      case EntryKind::kFolder: {
        if (!filter_.keepsFolder(name, below)) continue;
        const std::string root = top.root;
        enter(path, below, root, false);
        continue;
      }
      case EntryKind::kFile:
      case EntryKind::kLinkToFile:
      case EntryKind::kLinkNowhere:
        // A link is followed to a file; one that leads nowhere, under a
        // media file's name, is a file whose open says why.
        if (!filter_.keepsFile(name, below) || !hasMediaExtension(path)) continue;
        entry = named(path);
        if (!follow_) entry.beneath = top.root;
        return Next::kEntry;
      case EntryKind::kOther:
      case EntryKind::kNeedsLook:
        continue;
    }
  }
  return Next::kEnd;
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
    if (got < 0) {
      listError_ = errorText(errno);
      listUnusable_ = !listReadFrom_;
    }
    if (got <= 0) {
      listEnded_ = true;
    } else {
      listReadFrom_ = true;
      listBuffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }
}

PathSource::Next PathSource::next(Entry& entry) {
  for (;;) {
    const Next walked = nextFromWalk(entry);
    if (walked != Next::kEnd) return walked;
    std::string path;
    const bool listed = static_cast<bool>(list_);
    if (list_) {
      const Next got = nextFromList(path);
      if (got == Next::kEnd && !listError_.empty()) {
        entry = named(listName_, std::exchange(listError_, {}));
        return Next::kEntry;
      }
      if (got != Next::kEntry) return got;
    } else if (nextArgument_ < arguments_.size()) {
      path = arguments_[nextArgument_++];
      // Standard input, read as a file: never walked, never filtered out.
      if (path == kStandardInputPath) {
        entry = named(path);
        entry.standardInput = true;
        return Next::kEntry;
      }
    } else {
      return Next::kEnd;
    }
    // A folder named as an argument is walked, even through a link: whether
    // it is one, its listing says.
    if (recursive_) {
      listedArgument_ = listed;
      // Whether the filter keeps it depends on whether it is a folder, which
      // its listing says.
      const bool keptAsFolder = !filter_.any() || filter_.keepsFolder(lastName(path), path);
      enter(path, "", "", true);
      walk_.back()->leftOutAsFolder = !keptAsFolder;
      continue;
    }
    if (namedFile(path, listed, entry)) return Next::kEntry;
  }
}

bool PathSource::namedFile(const std::string& path, bool listed, Entry& entry) const {
  if (filter_.any() && !filter_.keepsFile(lastName(path), path)) {
    // A list's entry goes as a walk's does; an argument is said.
    if (listed) return false;
    entry = named(path);
    entry.leftOut = true;
    return true;
  }
  entry = named(path);
  return true;
}

}  // namespace tagprobe
