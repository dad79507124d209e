// Reading an MP4 tag's items by their atom names. The library (1.13 and 2.0)
// has no accessors for grouping, composer, disk, bpm or cover.
#pragma once

#include <mp4item.h>
#include <mp4tag.h>

#include "common/media_info.h"

namespace tagprobe {

// The item under KEY, or null. Tag::item() is no substitute: for a missing key
// it gives an item whose numbers were never initialised.
const TagLib::MP4::Item* findItem(const TagLib::MP4::Tag& tag, const char* key);

// Grouping and composer, with several values of one item joined by ", " as
// the library's own title() does; disk and bpm as the unsigned 16-bit numbers
// they are stored as (the library hands them over signed); and the bytes of
// the first cover image.
Mp4Fields readMp4Fields(const TagLib::MP4::Tag& tag);

}  // namespace tagprobe
