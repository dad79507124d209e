// The few places where TagLib 1.x and 2.x spell the same thing differently.
// Everything else in the tool is written once against the API both share.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include <audioproperties.h>
#include <flacfile.h>
#include <id3v2framefactory.h>
#include <mpegfile.h>
#include <taglib.h>
#include <tfile.h>
#if __has_include(<tversionnumber.h>)
#include <tversionnumber.h>
#define TAGPROBE_TAGLIB_RUNTIME_VERSION 1
#endif

// File types newer than TagLib 1.13, where the installed library has them.
#if __has_include(<dsffile.h>)
#include <dsffile.h>
#define TAGPROBE_HAS_DSF 1
#endif
#if __has_include(<dsdifffile.h>)
#include <dsdifffile.h>
#define TAGPROBE_HAS_DSDIFF 1
#endif
#if __has_include(<shortenfile.h>)
#include <shortenfile.h>
#define TAGPROBE_HAS_SHORTEN 1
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

// The playing time in milliseconds, for a type the reader does not know by
// name. In 1.x lengthInMilliseconds() is not virtual but dispatches to every
// subclass whose length is not always 0.
inline int playingMilliseconds(const TagLib::AudioProperties& properties) {
  return properties.lengthInMilliseconds();
}

// An MPEG or FLAC file on STREAM with its properties: 1.x takes the ID3v2
// frame factory first, 2.x last and deprecates the 1.x order.
template <typename FileType>
FileType* newFileWithId3(TagLib::IOStream* stream) {
#if TAGLIB_MAJOR_VERSION >= 2
  return new FileType(stream, true, TagLib::AudioProperties::Average);
#else
  return new FileType(stream, TagLib::ID3v2::FrameFactory::instance(), true,
                      TagLib::AudioProperties::Average);
#endif
}

// A file of a type that only newer libraries read, as DSF ("DSD ") or DSDIFF
// ("FRM8"); null where the library has no such type.
inline TagLib::File* newNewerFile([[maybe_unused]] TagLib::IOStream* stream,
                                  [[maybe_unused]] bool dsf) {
#ifdef TAGPROBE_HAS_DSF
  if (dsf) return new TagLib::DSF::File(stream, true, TagLib::AudioProperties::Average);
#endif
#ifdef TAGPROBE_HAS_DSDIFF
  if (!dsf) return new TagLib::DSDIFF::File(stream, true, TagLib::AudioProperties::Average);
#endif
  return nullptr;
}

// The name of a file type that only newer libraries read, or null.
inline const char* newerFormat([[maybe_unused]] const TagLib::File& file) {
#ifdef TAGPROBE_HAS_DSF
  if (dynamic_cast<const TagLib::DSF::File*>(&file)) return "DSF";
#endif
#ifdef TAGPROBE_HAS_DSDIFF
  if (dynamic_cast<const TagLib::DSDIFF::File*>(&file)) return "DSDIFF";
#endif
#ifdef TAGPROBE_HAS_SHORTEN
  if (dynamic_cast<const TagLib::Shorten::File*>(&file)) return "Shorten";
#endif
  return nullptr;
}

// The sample width of those newer types' properties, when PROPERTIES is one.
inline std::optional<int> newerBitsPerSample(
    [[maybe_unused]] const TagLib::AudioProperties& properties) {
#ifdef TAGPROBE_HAS_DSF
  if (const auto* p = dynamic_cast<const TagLib::DSF::Properties*>(&properties)) {
    return p->bitsPerSample();
  }
#endif
#ifdef TAGPROBE_HAS_DSDIFF
  if (const auto* p = dynamic_cast<const TagLib::DSDIFF::Properties*>(&properties)) {
    return p->bitsPerSample();
  }
#endif
#ifdef TAGPROBE_HAS_SHORTEN
  if (const auto* p = dynamic_cast<const TagLib::Shorten::Properties*>(&properties)) {
    return p->bitsPerSample();
  }
#endif
  return std::nullopt;
}

}  // namespace tagprobe
