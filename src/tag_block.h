// The "-- TAG --" block: the seven generic fields, and for an MP4 tag its four
// extra lines and the cover export.
#pragma once

#include <ostream>

#include <tag.h>

#include "diagnostics.h"

namespace tagprobe {

// Prints the header and the seven field lines. An MP4 tag goes on to the MP4
// lines and the cover export; a cover that cannot be written is reported to
// DIAGNOSTICS.
void printTagBlock(const TagLib::Tag& tag, std::ostream& out, Diagnostics& diagnostics);

}  // namespace tagprobe
