#include "file_loop.h"

#include <unistd.h>

#include <ostream>

#include "file_report.h"
#include "input_files.h"
#include "output.h"
#include "read_ahead.h"

namespace tagprobe {

int runFileLoop(const char* const* paths, int first, int end, const ReportContext& context,
                const Progress& progress) {
  ReadAhead ahead(paths, end);
  for (int i = first; i < end && context.report.stream(); ++i) {
    if (progress) progress(i);
    if (reportFile(paths[i], context, ahead.take(i)) == FileOutcome::kOutOfMemory) return i + 1;
  }
  return end;
}

int reportToStandardOutput(const char* const* paths, int first, int end, bool terminal,
                           Diagnostics& diagnostics, const Progress& progress) {
  FdOutputBuffer buffer(STDOUT_FILENO);
  std::ostream out(&buffer);
  const ReportFormat report(out, terminal);
  const InputFiles inputs(paths, end);
  const int next =
      runFileLoop(paths, first, end,
                  ReportContext{report, diagnostics, CoverTarget{AT_FDCWD, &inputs}}, progress);
  out.flush();
  if (buffer.error() != 0) diagnostics.failed("write error", errorText(buffer.error()));
  return next;
}

}  // namespace tagprobe
