// What every part of one file's report writes to.
#pragma once

#include <fcntl.h>

#include <ostream>

#include "diagnostics.h"
#include "input_files.h"

namespace tagprobe {

struct ReportContext {
  std::ostream& out;         // the report
  Diagnostics& diagnostics;  // failures
  int coverDir = AT_FDCWD;   // the directory cover files are written to
  // Files that a cover must never replace: the run's arguments. None if null.
  const InputFiles* inputs = nullptr;
};

}  // namespace tagprobe
