// The structure of an MPEG audio stream (MP3, MP2, MP1), walked frame by
// frame without decoding.
#pragma once

#include <cstddef>
#include <cstdint>

#include "stream/byte_source.h"
#include "stream/fault_words.h"

namespace tagprobe {

// What a frame header says.
struct MpegHeader {
  int version = 0;  // 1 for MPEG-1, 2 for MPEG-2, 25 for MPEG-2.5
  int layer = 0;    // 1 to 3
  int bitrate = 0;  // kb/s
  int sampleRate = 0;
  bool mono = false;
  bool crc = false;        // a CRC-16 follows the header
  std::size_t length = 0;  // of the whole frame, in bytes
};

// Parses the four header bytes at P; false when they are no frame header
// (free format, whose length no header gives, included).
bool parseMpegHeader(const unsigned char* p, MpegHeader& header);

// What the walk found besides a fault: whether every frame had the same
// bitrate, and whether a Xing, Info or VBRI header leads the stream and what
// kind it is.
struct MpegWalk {
  Fault fault;
  std::uint64_t frames = 0;
  bool sameBitrate = true;
};

// Walks every frame of SOURCE from the first after its ID3v2 tags to the
// end before its APEv2 and ID3v1 tags: each must start where the one before
// it ends, with a header of the same stream, end within the file, and pass
// its CRC where it has one (Layer III); the frame and byte counts of a
// Xing or VBRI header must be there.
MpegWalk checkMpeg(ByteSource& source);

// Whether the first frame of SOURCE at or after AT carries a header that says
// its stream's bitrate is variable (Xing, VBRI) or constant (Info): 2, 1, or 0
// when it carries none.
int mpegBitrateModeAt(ByteSource& source, std::uint64_t at);

}  // namespace tagprobe
