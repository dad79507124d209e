// Running the reading of files in worker processes, so that a file which
// crashes the metadata library, exhausts its memory or keeps it busy costs
// only its own report, and a parser it takes over can harm nothing.
#pragma once

#include "inputs/path_source.h"
#include "report/report_context.h"

namespace tagprobe {

// Reports every entry of SOURCE into CONTEXT. The files are read by a
// sandboxed worker process, which is sent their paths (a few ahead, for its
// read-ahead) and sends back a record per file, read with DETAILS when asked
// for; this process writes everything: each banner before its file is read,
// then the file's report and cover from its record, and the diagnostics.
// Records must come in order, one per file: the file in progress is the one
// after the last record, and when the worker ends before its record, by any
// signal or status, sends anything else, or overruns a budget, that file
// gets a diagnostic and a new worker goes on with the next one. A
// terminating signal that this process gets is passed to the worker, which is
// killed after a short grace, and ends the run by that signal. Where no worker
// can be started, the rest is read in this process, confined by the same
// sandbox layers, with a warning that crash isolation is off.
// With JOBS workers, files are read by several at once and reported in their
// order all the same.
void superviseFileLoop(PathSource& source, const ReportContext& context, bool details,
                       int jobs = 1);

}  // namespace tagprobe
