// The run's arguments as files, so that a cover never replaces one of them.
#pragma once

#include <sys/stat.h>

#include <utility>
#include <vector>

namespace tagprobe {

class ProtectedInputs {
 public:
  // PATHS[0..END), which must outlive this object. Nothing is looked up yet.
  ProtectedInputs(const char* const* paths, int end) : paths_(paths), end_(end) {}

  // Whether the file or link that ENTRY describes (from lstat) is one of the
  // arguments: the same device and inode as an argument's file, or as the
  // argument itself when that is a symbolic link. A hard link counts. The
  // arguments are looked up on the first call only, so a run whose covers
  // replace nothing costs nothing.
  bool includes(const struct stat& entry) const;

 private:
  const char* const* paths_;
  int end_;
  mutable bool looked_ = false;
  mutable std::vector<std::pair<dev_t, ino_t>> ids_;
};

}  // namespace tagprobe
