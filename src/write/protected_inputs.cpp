#include "write/protected_inputs.h"

#include <algorithm>

namespace tagprobe {

bool ProtectedInputs::includes(const struct stat& entry) const {
  if (!looked_) {
    looked_ = true;
    if (!lookUp_ || !lookUp_(paths_, end_, ids_)) {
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
    std::sort(ids_.begin(), ids_.end());
  }
  return std::binary_search(ids_.begin(), ids_.end(), std::make_pair(entry.st_dev, entry.st_ino));
}

}  // namespace tagprobe
