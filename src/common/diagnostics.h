// Messages on standard error, and the failures they stand for.
#pragma once

#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace tagprobe {

// The one diagnostic format: "tagprobe: SUBJECT: REASON" and a newline, or
// "tagprobe: MESSAGE" for one about no subject (the command line).
std::string formatDiagnostic(std::string_view subject, std::string_view reason);
std::string formatDiagnostic(std::string_view message);

// Writes diagnostics to a stream, each in one piece, and keeps the one
// failure flag of the process, from which the exit status comes.
class Diagnostics {
 public:
  // With ESCAPE_CONTROLS, for a terminal, control characters in paths and
  // names are shown escaped (visibleText).
  explicit Diagnostics(std::ostream& err, bool escapeControls = false)
      : err_(err), escapeControls_(escapeControls) {}

  // TEXT, a path or a name, in double quotes as a diagnostic shows it:
  // escaped where it holds a control character, so that it cannot forge a
  // line or drive a terminal.
  std::string name(std::string_view text) const;

  // A failure concerning one argument: tagprobe: "PATH": REASON
  void fileFailed(std::string_view path, std::string_view reason);
  // Any other failure: tagprobe: SUBJECT: REASON
  void failed(std::string_view subject, std::string_view reason);
  // A message that is no failure: tagprobe: SUBJECT: REASON
  // A REASON that is not plain text (isPlainText) is shown escaped, on and
  // off a terminal: it may come from a reader, and stays one line. SUBJECT is
  // the caller's, its names made safe by name().
  void warn(std::string_view subject, std::string_view reason);

  // Called before each diagnostic is written: to flush the report first, so
  // that where the report and the diagnostics go to one file each stands
  // after the lines before it, and to take a progress line away.
  void beforeEach(std::function<void()> call) { beforeEach_ = std::move(call); }

  // While SINK is set, each failure is also added to it, as it reads after
  // `tagprobe: "PATH": ` for a file's, after `tagprobe: ` for any other.
  void captureInto(std::vector<std::string>* sink) { capture_ = sink; }

  bool escapesControls() const { return escapeControls_; }
  bool anyFailed() const { return anyFailed_; }
  // How many failures, and how many warnings, have been told.
  std::size_t failures() const { return failures_; }
  std::size_t warnings() const { return warnings_; }
  // 0 when nothing failed, else 1.
  int exitStatus() const { return anyFailed_ ? 1 : 0; }

 private:
  std::ostream& err_;
  bool escapeControls_;
  std::function<void()> beforeEach_;
  std::vector<std::string>* capture_ = nullptr;
  bool anyFailed_ = false;
  std::size_t failures_ = 0;
  std::size_t warnings_ = 0;
  void write(std::string_view subject, std::string_view reason);
};

// strerror(errnum) as a string.
std::string errorText(int errnum);

}  // namespace tagprobe
