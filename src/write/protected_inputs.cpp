/*
 * Collects the device and inode numbers of the arguments once, in the first match() call, and
 * answers that call and later ones from the same sorted list.
 */
#include "write/protected_inputs.h"

#include <algorithm>

namespace tagprobe {

ProtectedInputs::Match ProtectedInputs::match(const struct stat& entry) const {
  if (!looked_) {
    looked_ = true;
    unknown_ = lookUp_ ? lookUp_(paths_, end_, ids_) : -1;
    if (unknown_ < 0) {
      unknown_ = 0;
      ids_.clear();
      struct stat info = {};
      for (int i = 0; i < end_; ++i) {
        // Only a link needs a second look, for the file it leads to.
        if (::lstat(paths_[i], &info) != 0) continue;
        ids_.emplace_back(info.st_dev, info.st_ino);
        if (S_ISLNK(info.st_mode) && ::stat(paths_[i], &info) == 0) {
          ids_.emplace_back(info.st_dev, info.st_ino);
        }
      }
    }
    // The binary search below needs this order; an id listed twice, as for two hard links, does no
    // harm.
    std::sort(ids_.begin(), ids_.end());
  }
  if (std::binary_search(ids_.begin(), ids_.end(), std::make_pair(entry.st_dev, entry.st_ino))) {
    return Match::kYes;
  }
  return unknown_ > 0 ? Match::kMaybe : Match::kNo;
}

}  // namespace tagprobe
