// What every part of one file's report writes to.
#pragma once

#include <optional>

#include "common/diagnostics.h"
#include "report/progress_line.h"
#include "report/report_format.h"
#include "write/cover_export.h"

namespace tagprobe {

struct ReportContext {
  const ReportFormat& report;        // the report
  Diagnostics& diagnostics;          // failures
  CoverTarget covers = {};           // where covers go
  bool json = false;                 // JSON Lines instead of the text report
  ProgressLine* progress = nullptr;  // the progress display, when there is one
  // Where --pictures writes every picture; unset: nowhere.
  std::optional<CoverTarget> pictures = std::nullopt;
};

}  // namespace tagprobe
