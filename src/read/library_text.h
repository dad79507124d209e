// The library's text as the UTF-8 the tool works in.
#pragma once

#include <string>

#include <tstring.h>

namespace tagprobe {

// TEXT as UTF-8, byte for byte what TEXT.to8Bit(true) gives. Text of the
// Basic Multilingual Plane below the surrogates, which is nearly all tag
// text, is converted here without the library's buffers; anything else goes
// through the library, whose handling of broken UTF-16 is what counts.
std::string utf8Text(const TagLib::String& text);

}  // namespace tagprobe
