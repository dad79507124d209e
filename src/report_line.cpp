#include "report_line.h"

#include <charconv>

#include "visible_text.h"

namespace tagprobe {

namespace {

// The stream's slot for the escapeControlsOn() mark.
const int kEscapeControls = std::ios_base::xalloc();

// Writes BYTES that came from a file or an argument.
void writeOutside(std::ostream& out, std::string_view bytes) {
  if (out.iword(kEscapeControls) != 0) {
    out << visibleText(bytes);
  } else {
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
}

// Writes a library string as UTF-8, escaped where OUT is a terminal.
void writeText(std::ostream& out, const TagLib::String& text) {
  writeOutside(out, text.to8Bit(true));
}

// Writes a number in plain decimal: no grouping, no leading zeros, a minus
// sign when negative.
void writeNumber(std::ostream& out, long long value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.write(digits, result.ptr - digits);
}

void label(std::ostream& out, std::size_t width, std::string_view name) {
  // The blanks that fill a name to the width, and the separator, in one write.
  constexpr std::string_view filler = "            - ";
  static_assert(filler.size() >= kAudioFieldWidth + 3);
  out.write(name.data(), static_cast<std::streamsize>(name.size()));
  const std::size_t blanks = name.size() < width ? width - name.size() : 0;
  const std::string_view tail = filler.substr(filler.size() - 3 - blanks);
  out.write(tail.data(), static_cast<std::streamsize>(tail.size()));
}

}  // namespace

std::string quoted(std::string_view text) {
  std::string result;
  result.reserve(text.size() + 2);
  result += '"';
  result += text;
  result += '"';
  return result;
}

void escapeControlsOn(std::ostream& out) { out.iword(kEscapeControls) = 1; }

void endLine(std::ostream& out) {
  out.put('\n');
  out.flush();
}

void textLine(std::ostream& out, std::string_view text) {
  out << text;
  endLine(out);
}

void bannerLine(std::ostream& out, std::string_view path) {
  constexpr std::string_view stars = "********************";
  out << stars << " \"";
  writeOutside(out, path);
  out << "\" " << stars;
  endLine(out);
}

void nameLine(std::ostream& out, std::string_view text, std::string_view name) {
  out << text << " \"";
  writeOutside(out, name);
  out.put('"');
  endLine(out);
}

void quotedLine(std::ostream& out, std::size_t width, std::string_view name,
                const TagLib::String& value) {
  label(out, width, name);
  out.put('"');
  writeText(out, value);
  out.put('"');
  endLine(out);
}

void quotedLine(std::ostream& out, std::size_t width, std::string_view name, unsigned int value) {
  label(out, width, name);
  out.put('"');
  writeNumber(out, value);
  out.put('"');
  endLine(out);
}

void bareLine(std::ostream& out, std::size_t width, std::string_view name, int value) {
  label(out, width, name);
  writeNumber(out, value);
  endLine(out);
}

void bareLine(std::ostream& out, std::size_t width, std::string_view name, std::string_view value) {
  label(out, width, name);
  out << value;
  endLine(out);
}

}  // namespace tagprobe
