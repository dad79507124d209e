#include "common/diagnostics.h"

#include <cstring>
#include <utility>

#include "common/visible_text.h"

namespace tagprobe {

std::string formatDiagnostic(std::string_view message) {
  std::string line = "tagprobe: ";
  line += message;
  line += '\n';
  return line;
}

std::string formatDiagnostic(std::string_view subject, std::string_view reason) {
  std::string message(subject);
  message += ": ";
  message += reason;
  return formatDiagnostic(message);
}

void Diagnostics::fileFailed(std::string_view path, std::string_view reason) {
  // The sink is detached while failed() runs, which would otherwise capture the path as well; a
  // file's entry is the bare reason.
  std::vector<std::string>* capture = std::exchange(capture_, nullptr);
  failed(name(path), reason);
  capture_ = capture;
  if (capture_) capture_->emplace_back(reason);
}

std::string Diagnostics::name(std::string_view text) const {
  // On a terminal the whole line is escaped as it is written.
  return escapeControls_ ? quoted(text) : quotedName(text);
}

void Diagnostics::failed(std::string_view subject, std::string_view reason) {
  anyFailed_ = true;
  ++failures_;
  write(subject, reason);
  if (capture_) capture_->push_back(std::string(subject) + ": " + std::string(reason));
}

void Diagnostics::warn(std::string_view subject, std::string_view reason) {
  ++warnings_;
  write(subject, reason);
}

void Diagnostics::write(std::string_view subject, std::string_view reason) {
  // On a terminal the whole line is escaped; elsewhere the reason still is,
  // where it is not plain: it may be a reader's, and must not end the line.
  std::string line =
      formatDiagnostic(subject, escapeControls_ ? std::string(reason) : plainText(reason));
  if (escapeControls_) line = visibleText(line.substr(0, line.size() - 1)) + '\n';
  if (beforeEach_) beforeEach_();
  // One write, so that lines from concurrent writers do not interleave.
  err_ << line << std::flush;
}

std::string errorText(int errnum) { return std::strerror(errnum); }

}  // namespace tagprobe
