#include "diagnostics.h"

#include <cstring>

#include "report_line.h"

namespace tagprobe {

std::string formatDiagnostic(std::string_view subject, std::string_view reason) {
  std::string line = "tagprobe: ";
  line += subject;
  line += ": ";
  line += reason;
  line += '\n';
  return line;
}

void Diagnostics::fileFailed(std::string_view path, std::string_view reason) {
  failed(quoted(path), reason);
}

void Diagnostics::failed(std::string_view subject, std::string_view reason) {
  anyFailed_ = true;
  // One write, so that lines from concurrent writers do not interleave.
  err_ << formatDiagnostic(subject, reason) << std::flush;
}

std::string errorText(int errnum) { return std::strerror(errnum); }

}  // namespace tagprobe
