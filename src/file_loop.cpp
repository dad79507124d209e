/*
 * Reports a range of arguments in order; for standard output, a write error kept by the buffer
 * becomes one diagnostic after the loop.
 */
#include "file_loop.h"

#include <unistd.h>

#include <ostream>

#include "output.h"
#include "report.h"

namespace tagprobe {

void runFileLoop(const char* const* paths, int first, int end, const ReportContext& context,
                 const Progress& progress) {
  for (int i = first; i < end && context.out; ++i) {
    if (progress) progress(i);
    reportFile(paths[i], context);
  }
}

void reportToStandardOutput(const char* const* paths, int first, int end, Diagnostics& diagnostics,
                            const Progress& progress) {
  FdOutputBuffer buffer(STDOUT_FILENO);
  std::ostream out(&buffer);
  runFileLoop(paths, first, end, ReportContext{out, diagnostics}, progress);
  // Flush before asking for the error: a failure may show only when the last buffered bytes are
  // written.
  out.flush();
  if (buffer.error() != 0) diagnostics.failed("write error", errorText(buffer.error()));
}

}  // namespace tagprobe
