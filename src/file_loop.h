// The loop over the arguments.
#pragma once

#include <functional>

#include "diagnostics.h"
#include "report_context.h"

namespace tagprobe {

// Called with an argument's index just before its report starts.
using Progress = std::function<void(int index)>;

// Reports PATHS[FIRST..END) in order. Stops early only when the report stream
// can no longer be written.
void runFileLoop(const char* const* paths, int first, int end, const ReportContext& context,
                 const Progress& progress = nullptr);

// The loop on standard output, with covers in the working directory: as
// runFileLoop, and a standard output that cannot be written is reported to
// DIAGNOSTICS as a write error.
void reportToStandardOutput(const char* const* paths, int first, int end, Diagnostics& diagnostics,
                            const Progress& progress = nullptr);

}  // namespace tagprobe
