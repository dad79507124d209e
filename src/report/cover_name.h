// The name an MP4 tag's cover is saved under.
#pragma once

#include <string>

#include "common/media_info.h"

namespace tagprobe {

// What stands in the cover file name for a '/' or a NUL of the tag text, so
// the name is always one file inside the cover directory.
constexpr char kNameReplacement = '_';

// TITLE_ARTIST_ALBUM, with every '/' and NUL replaced.
std::string coverFileName(const TagFields& tag);

}  // namespace tagprobe
