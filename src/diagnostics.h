// Messages on standard error, and the failures they stand for.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

namespace tagprobe {

// `"TEXT"`: a path or a cover name as diagnostics show it, unescaped.
std::string quoted(std::string_view text);

// The one diagnostic format: "tagprobe: SUBJECT: REASON" and a newline.
std::string formatDiagnostic(std::string_view subject, std::string_view reason);

// Writes diagnostics to a stream, each in one piece, and remembers that a
// failure happened so the exit status can say so.
class Diagnostics {
 public:
  explicit Diagnostics(std::ostream& err) : err_(err) {}

  // A failure concerning one argument: tagprobe: "PATH": REASON
  void fileFailed(std::string_view path, std::string_view reason);
  // Any other failure: tagprobe: SUBJECT: REASON
  void failed(std::string_view subject, std::string_view reason);

  bool anyFailed() const { return anyFailed_; }

 private:
  std::ostream& err_;
  bool anyFailed_ = false;
};

// strerror(errnum) as a string.
std::string errorText(int errnum);

}  // namespace tagprobe
