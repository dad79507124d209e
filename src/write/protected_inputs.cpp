#include "write/protected_inputs.h"

#include <algorithm>

namespace tagprobe {

void ProtectedInputs::lookedUp(std::vector<std::pair<dev_t, ino_t>> ids, int unknown) {
  ids_ = std::move(ids);
  std::sort(ids_.begin(), ids_.end());
  unknown_ = unknown;
  looked_ = true;
}

ProtectedInputs::Match ProtectedInputs::match(const struct stat& entry) const {
  if (std::binary_search(ids_.begin(), ids_.end(), std::make_pair(entry.st_dev, entry.st_ino))) {
    return Match::kYes;
  }
  return needsLookUp() || unknown_ > 0 ? Match::kMaybe : Match::kNo;
}

}  // namespace tagprobe
