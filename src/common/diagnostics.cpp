#include "diagnostics.h"

#include <cstring>

#include "visible_text.h"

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
  warn(subject, reason);
}

void Diagnostics::warn(std::string_view subject, std::string_view reason) {
  std::string line = formatDiagnostic(subject, reason);
  if (escapeControls_) line = visibleText(line.substr(0, line.size() - 1)) + '\n';
  if (flushFirst_) flushFirst_->flush();
  // One write, so that lines from concurrent writers do not interleave.
  err_ << line << std::flush;
}

std::string errorText(int errnum) { return std::strerror(errnum); }

}  // namespace tagprobe
