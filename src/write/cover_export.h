// Saving an MP4 tag's cover image to a file named after the tag.
#pragma once

#include <fcntl.h>

#include <string>
#include <string_view>

#include "diagnostics.h"
#include "input_files.h"
#include "media_info.h"

namespace tagprobe {

// What stands in the cover file name for a '/' or a NUL of the tag text, so the
// name is always one file inside the cover directory.
constexpr char kNameReplacement = '_';

// TITLE_ARTIST_ALBUM, with every '/' and NUL replaced.
std::string coverFileName(const TagFields& tag);

// Where covers go.
struct CoverTarget {
  int dir = AT_FDCWD;  // the directory cover files are written to
  // Files that a cover must never replace: the run's arguments. None if null.
  const InputFiles* inputs = nullptr;
};

// Saves BYTES under NAME in TARGET's directory, replacing any file there but
// TARGET's input files. A failure to save goes to DIAGNOSTICS.
void exportCover(const std::string& name, std::string_view bytes, const CoverTarget& target,
                 Diagnostics& diagnostics);

}  // namespace tagprobe
