// The files a run reports, in order: its arguments, or the entries of a list
// of paths, with directories walked when asked. Entries are made as they are
// asked for, so the run starts before a long list is read or a large tree
// walked, and memory stays flat in the number of files.
#pragma once

#include <memory>
#include <string>
#include <vector>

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
  };

  // ARGUMENTS, or with LIST (an open descriptor, as for --files0-from) the
  // NUL-separated paths read from it. With RECURSIVE, a directory among them
  // is walked depth-first, the entries of each directory in byte order of
  // their names, symbolic links to directories not followed; of what the
  // walk finds, the regular files whose extension is among EXTENSIONS (lower
  // case, without the dot; any case matches) are reported, and so is a
  // symbolic link of such a name that leads nowhere (its open then says
  // why). Files named
  // explicitly are reported whatever their extension.
  // A list that fails to be read (a folder, a failing disk) ends with an
  // entry of LIST_NAME that says why.
  PathSource(std::vector<std::string> arguments, bool recursive, UniqueFd list,
             std::vector<std::string> extensions, std::string listName = {});
  ~PathSource();
  PathSource(const PathSource&) = delete;
  PathSource& operator=(const PathSource&) = delete;

  enum class Next : unsigned char {
    kEntry,  // ENTRY holds the next one
    kWait,   // the list has no whole entry yet: wait for listFd() to be readable
    kEnd,    // there are no more
  };
  Next next(Entry& entry);

  // The list being read, or -1.
  int listFd() const { return list_.get(); }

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
  bool nextFromWalk(Entry& entry);
  // Starts walking the folder NAME in PARENT (a descriptor, or AT_FDCWD for
  // an argument), shown as DIR, or says why it cannot be.
  bool enter(int parent, const std::string& name, const std::string& dir, const std::string& below,
             Entry& entry);
  Next nextFromList(std::string& path);

  std::vector<std::string> arguments_;
  std::size_t nextArgument_ = 0;
  bool recursive_;
  UniqueFd list_;
  std::string listBuffer_;
  std::size_t listStart_ = 0;  // where the entries not yet taken start in it
  bool listEnded_ = false;
  std::string listName_;
  std::string listError_;  // why the list could not be read to its end
  std::vector<std::string> extensions_;
  std::vector<std::unique_ptr<Directory>> walk_;
  long knownCount_ = -1;
  PathFilter filter_;
};

}  // namespace tagprobe
