// The loop over the arguments, read and reported in this process.
#pragma once

#include "report_context.h"

namespace tagprobe {

// Reports PATHS[FIRST..END) in order, opening the next files ahead. Stops
// early when the report stream can no longer be written, and right after a
// file that ran the library out of memory, whose process may now be short of
// it. Returns the index of the first argument not reported: END, or the one
// after that file.
int runFileLoop(const char* const* paths, int first, int end, const ReportContext& context);

}  // namespace tagprobe
