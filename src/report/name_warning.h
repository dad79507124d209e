// The warning for a file read as the type its content names rather than the
// one its name gives.
#pragma once

#include <string>

#include "common/diagnostics.h"
#include "common/media_info.h"

namespace tagprobe {

// When INFO was read by its content against its name, warns, without
// failing: tagprobe: "PATH": read as FLAC: its name says MPEG
void warnOfName(const std::string& path, const MediaInfo& info, Diagnostics& diagnostics);

}  // namespace tagprobe
