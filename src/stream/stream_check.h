// --check: a file's stream walked by what its own structure says must be
// there, without decoding, or decoded frame by frame.
#pragma once

#include <cstdint>
#include <string>

#include "common/media_info.h"
#include "stream/byte_source.h"

namespace tagprobe {

// Checks the stream of SOURCE, a file of FORMAT (as the report names types:
// "MPEG", "FLAC", "Ogg Vorbis"…), at LEVEL. The structure of the formats
// with a walk of their own is checked by it; that of the others through
// FFmpeg's demuxer, where its libraries are loaded, else not at all
// (kNotChecked, with why). A full check walks the structure, then decodes
// every frame through FFmpeg. A read that fails is no fault of the stream:
// SOURCE's error() then says why, and the result is to be dropped.
StreamCheck checkStream(ByteSource& source, const std::string& format, CheckLevel level);

// Whether FORMAT has a walk of its own.
bool hasStructureWalk(const std::string& format);

}  // namespace tagprobe
