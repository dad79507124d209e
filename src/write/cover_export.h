// Saving an MP4 tag's cover image to a file named after the tag.
#pragma once

#include <fcntl.h>

#include <functional>
#include <string>
#include <string_view>

#include "common/diagnostics.h"
#include "common/media_info.h"
#include "write/protected_inputs.h"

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
  const ProtectedInputs* inputs = nullptr;
  // How the directory is shown before a cover's name: empty, or "DIR/".
  std::string shownDir;
  // When the run walks directories or reads a list, the files it will report
  // are not all known yet: then a cover replaces no file whose name this
  // says is one the walk would report.
  std::function<bool(const std::string& name)> mightBeInput;
  bool enabled = true;  // false: no cover is written, and no line printed
};

// Covers into DIR, with nothing to guard and nothing to show before a name.
inline CoverTarget coversIn(int dir) {
  CoverTarget target;
  target.dir = dir;
  return target;
}

// Saves BYTES under NAME in TARGET's directory, replacing any file there but
// TARGET's input files. False, with the failure in DIAGNOSTICS, when it
// cannot.
bool exportCover(const std::string& name, std::string_view bytes, const CoverTarget& target,
                 Diagnostics& diagnostics);

}  // namespace tagprobe
