// Reading an MP4 tag's items by their atom names. The library (1.13 and 2.0)
// has no accessors for grouping, composer, disk, bpm or cover.
#pragma once

#include <mp4item.h>
#include <mp4tag.h>

namespace tagprobe {

// The item under KEY, or null. Tag::item() is no substitute: for a missing key
// it gives an item whose numbers were never initialised.
inline const TagLib::MP4::Item* findItem(const TagLib::MP4::Tag& tag, const char* key) {
  const TagLib::MP4::ItemMap& items = tag.itemMap();
  const auto found = items.find(key);
  return found == items.end() ? nullptr : &found->second;
}

}  // namespace tagprobe
