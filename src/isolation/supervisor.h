// Running the reading of files in worker processes, so that a file which
// crashes the metadata library, exhausts its memory or keeps it busy costs
// only its own report, and a parser it takes over can harm nothing.
#pragma once

#include "diagnostics.h"

namespace tagprobe {

// Reports PATHS[0..END) on standard output, escaped for a terminal when
// TERMINAL says it is one, with covers in the working directory and
// diagnostics in DIAGNOSTICS. The files are read by a sandboxed worker
// process, which sends a record per file; this process writes everything:
// each banner before its file is read, then the file's blocks and cover from
// its record. Records must come in argument order, one per argument: the file
// in progress is the one after the last record, and when the worker ends
// before its record, by any signal or status, sends anything else, or
// overruns a budget, that file gets a diagnostic and a new worker goes on
// with the next one. A terminating signal that this process gets is passed to
// the worker, which is killed after a short grace, and ends the run by that
// signal. Where no worker can be started, the rest is read in this process,
// confined by the same sandbox layers, with a warning that crash isolation
// is off. A standard output that cannot be written ends the run with a write
// error.
void superviseFileLoop(const char* const* paths, int end, bool terminal, Diagnostics& diagnostics);

}  // namespace tagprobe
