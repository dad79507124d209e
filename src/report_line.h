// The pieces every report line is made of.
#pragma once

#include <ostream>
#include <string_view>

#include <tstring.h>

namespace tagprobe {

// Writes a library string as UTF-8.
void writeText(std::ostream& out, const TagLib::String& text);

// Writes a number in plain decimal: no grouping, no leading zeros, a minus
// sign when negative.
void writeNumber(std::ostream& out, long long value);

// LABEL"VALUE" and the end of the line; LABEL carries its opening quote.
void quotedLine(std::ostream& out, std::string_view label, const TagLib::String& value);
void quotedLine(std::ostream& out, std::string_view label, unsigned int value);

// LABELVALUE and the end of the line.
void bareLine(std::ostream& out, std::string_view label, int value);

}  // namespace tagprobe
