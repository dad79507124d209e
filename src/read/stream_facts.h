// What a file's stream is, beyond the library's audio properties: its
// codec, whether that is lossless, whether its bitrate is constant; and the
// values the library reads wrong from an MP4 track, made right from the
// track's own boxes.
#pragma once

#include <tiostream.h>

#include "common/media_info.h"
#include "stream/byte_source.h"
#include "stream/mp4_boxes.h"

namespace TagLib {
class File;
}

namespace tagprobe {

// Adds to INFO.audio, which FILE's properties filled, the codec, whether it
// is lossless and the bitrate's mode where the file says, reading what the
// library does not give from STREAM; for an MP4 track what
// applyMp4Track() makes right; and for an Ogg FLAC stream whose STREAMINFO
// leaves its length unknown, the length its last page's position gives and
// the bitrate of its bytes over that length, where the library gives 0.
void addStreamFacts(TagLib::File& file, TagLib::IOStream& stream, MediaInfo& info);

// For an MP4 file whose first sound track is TRACK: its codec, and in AUDIO
// the channels of its AudioSpecificConfig where the sample entry says 2 (the
// ISO template value, whatever the stream holds), and for ALAC the bitrate
// its 'alac' box states, else its bytes over its length, in place of the
// PCM rate.
void applyMp4Track(const Mp4AudioTrack& track, AudioFields& audio);

// The library's stream as the stream walks read it; its position is left
// wherever the last read left it.
class LibraryStreamSource final : public ByteSource {
 public:
  explicit LibraryStreamSource(TagLib::IOStream& stream);
  std::uint64_t size() const override { return size_; }
  std::size_t readAt(std::uint64_t offset, unsigned char* into, std::size_t count) override;

 private:
  TagLib::IOStream& stream_;
  std::uint64_t size_;
};

}  // namespace tagprobe
