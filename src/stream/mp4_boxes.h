// The box tree of an MP4 (ISO base media, QuickTime) file, walked within
// its bounds: what its first audio track says of itself, and whether every
// box and every chunk of samples lies inside the file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "stream/byte_source.h"
#include "stream/fault_words.h"

namespace tagprobe {

// What the first sound track of an MP4 file says of its stream.
struct Mp4AudioTrack {
  std::string entry;  // the sample entry's type: "mp4a", "alac", "Opus", "fLaC"…
  std::uint32_t entryChannels = 0;
  std::uint32_t entrySampleSize = 0;
  std::uint32_t objectType = 0;  // the esds decoder config's objectTypeIndication; 0 without one
  std::uint32_t maxBitrate = 0;  // the esds decoder config's, in bit/s
  std::uint32_t avgBitrate = 0;
  // The AudioSpecificConfig of an AAC stream: its object type and channel
  // configuration; 0 when there is none.
  std::uint32_t aacObjectType = 0;
  std::uint32_t aacChannelConfig = 0;
  bool alacConfig = false;  // an 'alac' box with the decoder's config
  std::uint32_t alacBitDepth = 0;
  std::uint32_t alacChannels = 0;
  std::uint32_t alacAvgBitrate = 0;  // bit/s; 0 when it states none
  // The sizes of every sample, added up, and how many there are: of an ALAC
  // track only (its bitrate is its bytes over its length), 0 for any other.
  std::uint64_t sampleBytes = 0;
  std::uint64_t samples = 0;
  std::uint64_t duration = 0;  // in TIMESCALE units, from the media header
  std::uint32_t timescale = 0;
};

// The first track of SOURCE whose handler is 'soun', as far as its boxes lie
// within the file; nothing when there is none.
std::optional<Mp4AudioTrack> readMp4AudioTrack(ByteSource& source);

// The channels of an AAC channel configuration (ISO 14496-3, 1.6.3.5); 0 for
// configuration 0 (given by a program config element) and reserved ones.
std::uint32_t aacConfigChannels(std::uint32_t config);

// Walks every box of SOURCE: each must have a name and lie within the file
// and within the box it is in; a 'moov' must be there; and every chunk that
// a track's sample tables place ('stco'/'co64', 'stsc', 'stsz') must lie
// inside the file.
Fault checkMp4(ByteSource& source);

}  // namespace tagprobe
