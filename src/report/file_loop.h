// The loop over the arguments.
#pragma once

#include <functional>

#include "diagnostics.h"
#include "report_context.h"

namespace tagprobe {

// Called with an argument's index just before its report starts.
using Progress = std::function<void(int index)>;

// Reports PATHS[FIRST..END) in order. Stops early when the report stream can
// no longer be written, and right after a file that ran the library out of
// memory, whose process may now be short of it. Returns the index of the
// first argument not reported: END, or the one after that file.
int runFileLoop(const char* const* paths, int first, int end, const ReportContext& context,
                const Progress& progress = nullptr);

// The loop on standard output, escaped for a terminal when TERMINAL says it is
// one, with covers in the working directory and no cover replacing any of
// PATHS[0..END): as runFileLoop, and a standard output that cannot be written
// is reported to DIAGNOSTICS as a write error.
int reportToStandardOutput(const char* const* paths, int first, int end, bool terminal,
                           Diagnostics& diagnostics, const Progress& progress = nullptr);

}  // namespace tagprobe
