// What a file's first bytes say it is, and what its name says, for a file
// whose name the library trusts and whose content disagrees.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tagprobe {

// The file types the library reads that a file's start can name.
enum class ContentType : unsigned char {
  kNone,
  kMpeg,
  kMp4,
  kFlac,
  kOggVorbis,
  kOggOpus,
  kOggFlac,
  kOggSpeex,
  kWav,
  kAiff,
  kApe,
  kAsf,
  kMpc,
  kWavPack,
  kTrueAudio,
  kDsf,
  kDsdiff,
};

// How many of a file's first bytes contentType() looks at, at most.
constexpr std::size_t kContentTypeBytes = 512;

// The type that START, a file's first bytes, names by its magic number (for
// Ogg, by the codec of its first packet); kNone when it names none.
ContentType contentType(std::string_view start);

// The type the extension of PATH makes the library pick, as its file
// reference does; kNone for an extension it picks no type of those for.
ContentType typeByName(std::string_view path);

// The type's name as the report's format spells it ("MPEG", "Ogg Vorbis").
const char* contentTypeName(ContentType type);

// Whether A and B are one container: the Ogg codecs are all named .ogg by
// many, and then the name is not wrong.
bool sameContainer(ContentType a, ContentType b);

// Whether START, a file's first bytes, can begin a Musepack stream: "MPCK"
// or "MP+" (after an ID3v2 tag, if one leads), or the header of the oldest
// stream versions, 4 to 6, which have no magic number and which the library
// reads from any bytes at all. True where START does not reach past a
// leading tag: that is not known to be wrong.
bool mpcHeaderIsPlausible(std::string_view start);

// Why a file of PATH, SIZE bytes, that starts with START is no audio
// whatever a reader may make of it: "it is empty", or an AppleDouble file
// (the metadata macOS leaves beside a file as "._NAME"); empty when neither.
std::string notAudioReason(std::string_view path, std::uint64_t size, std::string_view start);

}  // namespace tagprobe
