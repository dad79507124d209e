// The structure of an Ogg file (Vorbis, Opus, FLAC, Speex), page by page
// through libogg: each page whole, with its capture pattern and CRC; the
// pages of each stream numbered in order; the last marked as the end of its
// stream; and for FLAC the last position against the samples STREAMINFO says.
#pragma once

#include "stream/byte_source.h"
#include "stream/fault_words.h"

namespace tagprobe {

Fault checkOgg(ByteSource& source);

}  // namespace tagprobe
