#include "file_loop.h"

#include "file_report.h"
#include "read_ahead.h"

namespace tagprobe {

int runFileLoop(const char* const* paths, int first, int end, const ReportContext& context) {
  ReadAhead ahead(paths, end);
  for (int i = first; i < end && context.report.stream(); ++i) {
    if (reportFile(paths[i], context, ahead.take(i)) == FileOutcome::kOutOfMemory) return i + 1;
  }
  return end;
}

}  // namespace tagprobe
