#include "report/report_format.h"

#include <charconv>

#include "common/visible_text.h"

namespace tagprobe {

namespace {

// Writes a number in plain decimal: no grouping, no leading zeros, a minus
// sign when negative.
void writeNumber(std::string& out, long long value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, static_cast<std::size_t>(result.ptr - digits));
}

void writeBytes(std::string& out, std::string_view bytes) { out += bytes; }

}  // namespace

void ReportFormat::outside(std::string_view bytes) const {
  if (terminal_) {
    writeBytes(out_, visibleText(bytes));
  } else {
    writeBytes(out_, bytes);
  }
}

void ReportFormat::label(std::size_t width, std::string_view name) const {
  // The blanks that fill a name to the width, and the separator, in one write.
  constexpr std::string_view filler = "            - ";
  static_assert(filler.size() >= kAudioFieldWidth + 3);
  writeBytes(out_, name);
  const std::size_t blanks = name.size() < width ? width - name.size() : 0;
  writeBytes(out_, filler.substr(filler.size() - 3 - blanks));
}

void ReportFormat::endLine() const { out_ += '\n'; }

void ReportFormat::textLine(std::string_view text) const {
  writeBytes(out_, text);
  endLine();
}

void ReportFormat::banner(std::string_view path) const {
  constexpr std::string_view stars = "********************";
  out_ += stars;
  out_ += " \"";
  outside(path);
  out_ += "\" ";
  out_ += stars;
  endLine();
}

void ReportFormat::nameLine(std::string_view text, std::string_view name) const {
  out_ += text;
  out_ += " \"";
  outside(name);
  out_ += '"';
  endLine();
}

void ReportFormat::tagLine(std::string_view name, std::string_view value) const {
  label(kTagFieldWidth, name);
  out_ += '"';
  outside(value);
  out_ += '"';
  endLine();
}

void ReportFormat::tagLine(std::string_view name, unsigned int value) const {
  label(kTagFieldWidth, name);
  out_ += '"';
  writeNumber(out_, value);
  out_ += '"';
  endLine();
}

void ReportFormat::audioLine(std::string_view name, int value) const {
  label(kAudioFieldWidth, name);
  writeNumber(out_, value);
  endLine();
}

void ReportFormat::audioLine(std::string_view name, std::string_view value) const {
  label(kAudioFieldWidth, name);
  writeBytes(out_, value);
  endLine();
}

}  // namespace tagprobe
