// The output format: how every line of the report is made. The labels, their
// padding and their quoting are decided here and nowhere else.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include <tstring.h>

namespace tagprobe {

// Field names are padded with blanks to these widths, then " - ".
constexpr std::size_t kTagFieldWidth = 8;     // the tag block and the MP4 lines
constexpr std::size_t kAudioFieldWidth = 11;  // the audio block

// `"TEXT"`: a path or a cover name as the report and diagnostics show it,
// unescaped.
std::string quoted(std::string_view text);

// Marks OUT as bound for a terminal: from then on the text that the line
// helpers take from files and arguments (tag text, paths, cover names) is
// shown with its control characters escaped (visibleText), so that a crafted
// tag cannot drive the terminal. Elsewhere the bytes stay as they are.
void escapeControlsOn(std::ostream& out);

// Ends a report line: the newline, then a flush, so the line reaches a pipe or
// a terminal at once.
void endLine(std::ostream& out);

// A line of its own, such as "-- TAG --".
void textLine(std::ostream& out, std::string_view text);

// ******************** "PATH" ********************
void bannerLine(std::ostream& out, std::string_view path);

// TEXT "NAME", as in: cover written to "NAME"
void nameLine(std::ostream& out, std::string_view text, std::string_view name);

// NAME, padded to WIDTH, " - " and "VALUE" in double quotes.
void quotedLine(std::ostream& out, std::size_t width, std::string_view name,
                const TagLib::String& value);
void quotedLine(std::ostream& out, std::size_t width, std::string_view name, unsigned int value);

// NAME, padded to WIDTH, " - " and the bare VALUE.
void bareLine(std::ostream& out, std::size_t width, std::string_view name, int value);
void bareLine(std::ostream& out, std::size_t width, std::string_view name, std::string_view value);

}  // namespace tagprobe
