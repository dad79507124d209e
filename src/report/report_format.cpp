#include "report/report_format.h"

#include <charconv>
#include <cstring>
#include <initializer_list>

#include "common/visible_text.h"

namespace tagprobe {

namespace {

void writeBytes(std::string& out, std::string_view bytes) { out += bytes; }

// Appends PIECES to OUT with one check for room, not one a piece: a line is
// a handful of short pieces, and each append is a call.
void writeAll(std::string& out, std::initializer_list<std::string_view> pieces) {
  std::size_t total = 0;
  for (const std::string_view piece : pieces) total += piece.size();
  const std::size_t at = out.size();
  out.resize(at + total);
  char* to = out.data() + at;
  for (const std::string_view piece : pieces) {
    if (piece.empty()) continue;  // whose data may be null
    std::memcpy(to, piece.data(), piece.size());
    to += piece.size();
  }
}

// A number in plain decimal: no grouping, no leading zeros, a minus sign
// when negative.
class Digits {
 public:
  explicit Digits(long long value) : end_(std::to_chars(text_, text_ + sizeof text_, value).ptr) {}
  std::string_view view() const { return {text_, static_cast<std::size_t>(end_ - text_)}; }

 private:
  char text_[24];
  const char* end_;
};

// The blanks that fill NAME to WIDTH, and the separator.
std::string_view fillerAfter(std::size_t width, std::string_view name) {
  constexpr std::string_view filler = "            - ";
  static_assert(filler.size() >= ReportFormat::kAudioFieldWidth + 3);
  const std::size_t blanks = name.size() < width ? width - name.size() : 0;
  return filler.substr(filler.size() - 3 - blanks);
}

}  // namespace

std::string_view ReportFormat::shown(std::string_view bytes, std::string& escaped) const {
  if (!terminal_) return bytes;
  escaped = visibleText(bytes);
  return escaped;
}

void ReportFormat::outside(std::string_view bytes) const {
  std::string escaped;
  writeBytes(out_, shown(bytes, escaped));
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
  std::string escaped;
  writeAll(out_, {name, fillerAfter(kTagFieldWidth, name), "\"", shown(value, escaped), "\"\n"});
}

void ReportFormat::tagLine(std::string_view name, unsigned int value) const {
  const Digits digits(value);
  writeAll(out_, {name, fillerAfter(kTagFieldWidth, name), "\"", digits.view(), "\"\n"});
}

void ReportFormat::audioLine(std::string_view name, int value) const {
  const Digits digits(value);
  writeAll(out_, {name, fillerAfter(kAudioFieldWidth, name), digits.view(), "\n"});
}

void ReportFormat::audioLine(std::string_view name, std::string_view value) const {
  writeAll(out_, {name, fillerAfter(kAudioFieldWidth, name), value, "\n"});
}

}  // namespace tagprobe
