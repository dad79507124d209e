// The files a run reports, in order: its arguments, or the entries of a list
// of paths, with directories walked when asked. Entries are made as they are
// asked for, so the run starts before a long list is read or a large tree
// walked, and memory stays flat in the number of files.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/folder_listing.h"
#include "common/unique_fd.h"
#include "inputs/path_filter.h"

namespace tagprobe {

class PathSource {
 public:
  struct Entry {
    std::string path;
    // Not empty for a directory that could not be walked: no file to read,
    // this diagnostic instead.
    std::string error;
    // An argument the filter leaves out: not read, and said so.
    bool leftOut = false;
    // The argument "-": standard input, read as a file.
    bool standardInput = false;
    // Found by a walk: the canonical path of the folder walked, which the
    // file opened must lie beneath; empty for a file named, and with FOLLOW.
    std::string beneath;
  };

  // ARGUMENTS, or with LIST (an open descriptor, as for --files0-from) the
  // NUL-separated paths read from it. With RECURSIVE, a directory among them
  // is walked depth-first, the entries of each directory in byte order of
  // their names, symbolic links to directories not followed unless FOLLOW;
  // of what the walk finds, the regular files whose extension is among
  // EXTENSIONS (lower case, without the dot; any case matches) are reported,
  // links to such files too (opened only where they lead beneath the folder
  // walked, unless FOLLOW), and so is a symbolic link of such a name that
  // leads nowhere (its open then says why). Files named explicitly are
  // reported whatever their extension. The walk looks at nothing itself: it
  // asks for each folder to be listed (takeRequests()), and goes on with
  // the pieces that come (listed()). Its listings' keys have KEY_BASE in
  // their top bit, so that two sources can share a reader. A list that
  // fails to be read (a folder, a failing disk) ends with an entry of
  // LIST_NAME that says why.
  PathSource(std::vector<std::string> arguments, bool recursive, UniqueFd list,
             std::vector<std::string> extensions, std::string listName = {}, bool follow = false,
             std::uint32_t keyBase = 0);
  ~PathSource();
  PathSource(const PathSource&) = delete;
  PathSource& operator=(const PathSource&) = delete;

  enum class Next : unsigned char {
    kEntry,        // ENTRY holds the next one
    kWait,         // the list has no whole entry yet: wait for listFd() to be readable
    kWaitListing,  // a folder's listing is under way: wait for its pieces
    kEnd,          // there are no more
  };
  Next next(Entry& entry);

  // The listings asked for since the last call, to hand to the reader.
  std::vector<ListRequest> takeRequests();
  // Every listing under way, asked again from where it is: for a reader
  // that takes over from one that cannot go on.
  std::vector<ListRequest> outstanding() const;
  // Whether KEY is one of this source's listings, and a piece of one.
  bool owns(std::uint32_t key) const { return (key & kKeyBit) == keyBase_; }
  void listed(ListingPiece piece);
  static constexpr std::uint32_t kKeyBit = std::uint32_t{1} << 31;

  // The list being read, or -1.
  int listFd() const { return list_.get(); }

  // Whether the list failed at its first read (closed, a folder, unreadable):
  // no list at all rather than one cut short.
  bool listUnusable() const { return listUnusable_; }

  // How many entries there are, when that is known from the start (the
  // arguments, with no directory to walk); -1 otherwise.
  long knownCount() const { return knownCount_; }

  // Whether a file with this name would be among the walked ones.
  bool hasMediaExtension(const std::string& name) const;

  // From now on, walks and lists keep what FILTER keeps, and pass over the
  // rest without a word; an argument FILTER leaves out is an entry of its
  // own that says so (leftOut), never dropped in silence.
  void filterWith(PathFilter filter) { filter_ = std::move(filter); }

 private:
  struct Directory;
  // The next entry of the walk, or why there is none yet.
  Next nextFromWalk(Entry& entry);
  // Asks for the folder at PATH (BELOW the folder walked) listed, walked
  // from ROOT; an argument when ARGUMENT.
  void enter(const std::string& path, const std::string& below, const std::string& root,
             bool argument);
  // What to ask of DIRECTORY's listing: the entries after those it has.
  ListRequest requestFor(const Directory& directory) const;
  Next nextFromList(std::string& path);
  // ENTRY for PATH, a file named as an argument or, when LISTED, by the
  // list; false when the filter leaves out a listed one, which goes unsaid.
  bool namedFile(const std::string& path, bool listed, Entry& entry) const;

  std::vector<std::string> arguments_;
  std::size_t nextArgument_ = 0;
  bool recursive_;
  UniqueFd list_;
  std::string listBuffer_;
  std::size_t listStart_ = 0;  // where the entries not yet taken start in it
  bool listEnded_ = false;
  std::string listName_;
  std::string listError_;      // why the list could not be read to its end
  bool listReadFrom_ = false;  // a read of it has returned bytes
  bool listUnusable_ = false;
  std::vector<std::string> extensions_;
  std::vector<std::unique_ptr<Directory>> walk_;
  long knownCount_ = -1;
  PathFilter filter_;
  bool follow_;
  std::uint32_t keyBase_;
  std::uint32_t nextKey_ = 0;
  std::vector<ListRequest> requests_;
  bool listedArgument_ = false;  // the argument being walked came from the list
};

}  // namespace tagprobe
