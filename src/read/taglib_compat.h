// The few places where TagLib 1.x and 2.x spell the same thing differently.
// Everything else in the tool is written once against the API both share.
#pragma once

#include <cstddef>
#include <string>

#include <audioproperties.h>
#include <taglib.h>
#if __has_include(<tversionnumber.h>)
#include <tversionnumber.h>
#define TAGPROBE_TAGLIB_RUNTIME_VERSION 1
#endif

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

// The library's version where it runs: TagLib 2 can say; 1.x only as it was
// built against, which Debian's packaging keeps the same.
inline std::string runtimeLibraryVersion() {
#ifdef TAGPROBE_TAGLIB_RUNTIME_VERSION
  const TagLib::VersionNumber version = TagLib::runtimeVersion();
  return std::to_string(version.majorVersion()) + "." + std::to_string(version.minorVersion()) +
         "." + std::to_string(version.patchVersion());
#else
  return std::to_string(TAGLIB_MAJOR_VERSION) + "." + std::to_string(TAGLIB_MINOR_VERSION) + "." +
         std::to_string(TAGLIB_PATCH_VERSION);
#endif
}

}  // namespace tagprobe
