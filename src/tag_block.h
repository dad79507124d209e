// The "-- TAG --" block: the seven generic fields, and for an MP4 tag its four
// extra lines and the cover export.
#pragma once

#include <tag.h>

#include "report_context.h"

namespace tagprobe {

// Prints the header and the seven field lines. An MP4 tag goes on to the MP4
// lines and the cover export into the context's cover directory.
void printTagBlock(const TagLib::Tag& tag, const ReportContext& context);

}  // namespace tagprobe
