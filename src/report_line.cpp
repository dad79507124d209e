#include "report_line.h"

#include <charconv>
#include <string>

#include "output.h"

namespace tagprobe {

void writeText(std::ostream& out, const TagLib::String& text) {
  const std::string utf8 = text.to8Bit(true);
  out.write(utf8.data(), static_cast<std::streamsize>(utf8.size()));
}

void writeNumber(std::ostream& out, long long value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.write(digits, result.ptr - digits);
}

void quotedLine(std::ostream& out, std::string_view label, const TagLib::String& value) {
  out << label;
  writeText(out, value);
  out.put('"');
  endLine(out);
}

void quotedLine(std::ostream& out, std::string_view label, unsigned int value) {
  out << label;
  writeNumber(out, value);
  out.put('"');
  endLine(out);
}

void bareLine(std::ostream& out, std::string_view label, int value) {
  out << label;
  writeNumber(out, value);
  endLine(out);
}

}  // namespace tagprobe
