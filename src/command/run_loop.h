// The run's one loop over its files: take the next paths, hand them to the
// readers, and as each file's turn comes, print its report and carry out its
// writes, in order.
#pragma once

#include <memory>
#include <ostream>
#include <vector>

#include "common/diagnostics.h"
#include "common/file_reader.h"
#include "common/run_config.h"
#include "inputs/path_source.h"
#include "report/progress_line.h"
#include "report/run_summary.h"
#include "write/cover_export.h"

namespace tagprobe {

// Where the run's output goes.
struct RunOutput {
  std::ostream& out;                 // the report
  Diagnostics& diagnostics;          // failures and warnings
  CoverTarget covers;                // where covers go
  ProgressLine* progress = nullptr;  // the progress display, when there is one
  int progressFd = -1;               // where it is drawn
  CoverTarget pictures;              // where pictures go, with --pictures
  RunSummary* summary = nullptr;     // what each file adds to the summary, with --summary
  // A second source over the same files, walked ahead between waits to count
  // them for the progress display; counted, not kept.
  PathSource* counter = nullptr;
  // Standard input as a file, for the argument "-", or why there is none.
  int standardInput = -1;
  std::string standardInputError;
};

// Reports every entry of SOURCE into OUTPUT, as CONFIG says. The files are
// read by sandboxed worker processes; where none can start, they are not
// read at all, each failing for it, after a warning that names
// --isolation=none, under which this process reads them itself, confined to
// write nothing but its report. A terminating signal ends the run by that
// signal once the readers had their grace.
void runLoop(PathSource& source, const RunConfig& config, RunOutput& output);

// The same, with the files read by READER first.
void runLoop(PathSource& source, const RunConfig& config, RunOutput& output,
             std::unique_ptr<FileReader> reader);

}  // namespace tagprobe
