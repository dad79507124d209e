// The few places where TagLib 1.x and 2.x spell the same thing differently.
// Everything else in the tool is written once against the API both share.
#pragma once

#include <cstddef>

#include <audioproperties.h>
#include <taglib.h>

namespace tagprobe {

#if TAGLIB_MAJOR_VERSION >= 2
// Positions and sizes of TagLib::IOStream: seek() and tell() take a signed
// offset, insert() and removeBlock() a start that 1.x keeps unsigned.
using StreamOffset = TagLib::offset_t;
using StreamStart = TagLib::offset_t;
using StreamSize = std::size_t;
#else
using StreamOffset = long;
using StreamStart = unsigned long;
using StreamSize = unsigned long;
#endif

// The playing time in whole seconds. TagLib 2 deprecates length() for
// lengthInSeconds(), which 1.x has too but does not dispatch to subclasses
// other than its own.
inline int playingSeconds(const TagLib::AudioProperties& properties) {
#if TAGLIB_MAJOR_VERSION >= 2
  return properties.lengthInSeconds();
#else
  return properties.length();
#endif
}

}  // namespace tagprobe
