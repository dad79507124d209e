// What every part of one file's report writes to.
#pragma once

#include "cover_export.h"
#include "diagnostics.h"
#include "progress_line.h"
#include "report_format.h"

namespace tagprobe {

struct ReportContext {
  const ReportFormat& report;        // the report
  Diagnostics& diagnostics;          // failures
  CoverTarget covers = {};           // where covers go
  bool json = false;                 // JSON Lines instead of the text report
  ProgressLine* progress = nullptr;  // the progress display, when there is one
};

}  // namespace tagprobe
