// The text report's line format: the field widths, the quoting, the line
// ending, and whether text from outside is escaped for a terminal, all held
// by one object per output.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tagprobe {

class ReportFormat {
 public:
  // Field names are padded with blanks to these widths, then " - ".
  static constexpr std::size_t kTagFieldWidth = 8;     // the tag block and the MP4 lines
  static constexpr std::size_t kAudioFieldWidth = 11;  // the audio block

  // Lines are appended to OUT. With TERMINAL, the text that comes from files
  // and arguments (tag text, paths, cover names) is shown with its control
  // characters escaped (visibleText), so that a crafted tag cannot drive the
  // terminal; elsewhere the bytes stay as they are.
  ReportFormat(std::string& out, bool terminal) : out_(out), terminal_(terminal) {}

  // A line of its own, such as "-- TAG --".
  void textLine(std::string_view text) const;
  // ******************** "PATH" ********************
  void banner(std::string_view path) const;
  // TEXT "NAME", as in: cover written to "NAME"
  void nameLine(std::string_view text, std::string_view name) const;
  // NAME, padded to the tag width, " - " and "VALUE" in double quotes.
  void tagLine(std::string_view name, std::string_view value) const;
  void tagLine(std::string_view name, unsigned int value) const;
  // NAME, padded to the audio width, " - " and the bare VALUE, which is the
  // tool's own text and never escaped.
  void audioLine(std::string_view name, int value) const;
  void audioLine(std::string_view name, std::string_view value) const;

 private:
  // BYTES that came from a file or an argument as they are shown: escaped
  // into ESCAPED, and a view of it, on a terminal; elsewhere BYTES.
  std::string_view shown(std::string_view bytes, std::string& escaped) const;
  // Writes BYTES that came from a file or an argument.
  void outside(std::string_view bytes) const;
  void endLine() const;

  std::string& out_;
  bool terminal_;
};

}  // namespace tagprobe
