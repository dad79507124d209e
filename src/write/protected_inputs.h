// The run's arguments as files, so that a cover never replaces one of them.
#pragma once

#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

namespace tagprobe {

class ProtectedInputs {
 public:
  // PATHS[0..END), which must outlive this object. Nothing is looked up yet:
  // the caller has them looked up (lookUp()) when a cover is first due, by a
  // process that may wait on a share that stopped answering where this one
  // must not, so that a run without covers costs nothing.
  ProtectedInputs(const char* const* paths, int end) : paths_(paths), end_(end) {}

  // Whether the arguments are still to be looked up, and which they are.
  bool needsLookUp() const { return !looked_ && end_ > 0; }
  std::vector<std::string> paths() const { return {paths_, paths_ + end_}; }

  // Which files the arguments name: each entry as lstat() sees it, and for a
  // link the file it leads to; UNKNOWN of them could not be looked up.
  void lookedUp(std::vector<std::pair<dev_t, ino_t>> ids, int unknown);

  enum class Match : unsigned char { kNo, kYes, kMaybe };

  // Whether the file or link that ENTRY describes (from lstat) is one of the
  // arguments: kYes for the same device and inode as an argument's file, or
  // as the argument itself when that is a symbolic link (a hard link
  // counts); else kMaybe while some argument could not be looked up, or
  // none has been yet.
  Match match(const struct stat& entry) const;
  bool includes(const struct stat& entry) const { return match(entry) != Match::kNo; }

 private:
  const char* const* paths_;
  int end_;
  bool looked_ = false;
  int unknown_ = 0;  // arguments that could not be looked up
  std::vector<std::pair<dev_t, ino_t>> ids_;
};

}  // namespace tagprobe
