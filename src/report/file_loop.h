// The loop over the files, read and reported in this process.
#pragma once

#include <functional>

#include "inputs/path_source.h"
#include "report/report_context.h"

namespace tagprobe {

// Puts the next entry to report into ENTRY; false at the end.
using NextEntry = std::function<bool(PathSource::Entry& entry)>;

// Reports every entry NEXT yields, in order, opening the next files ahead;
// an entry with an error gets only its failure. Reads with DETAILS when asked
// for. Stops when the report stream can no longer be written, and right after
// a file that ran the library out of memory, whose process may now be short
// of it; returns how many entries it took from NEXT and finished.
long runFileLoop(const NextEntry& next, const ReportContext& context, bool details = false);

// The same over PATHS[FIRST..END). Returns the index of the first argument
// not reported: END, or the one after a file that ran out of memory.
int runFileLoop(const char* const* paths, int first, int end, const ReportContext& context);

}  // namespace tagprobe
