// The structure of chunked PCM files: RIFF/WAVE and IFF AIFF/AIFF-C. Every
// chunk within the file and within its container, and the sample data
// against what the format chunk says there is.
#pragma once

#include "stream/byte_source.h"
#include "stream/fault_words.h"

namespace tagprobe {

Fault checkWav(ByteSource& source);
Fault checkAiff(ByteSource& source);

}  // namespace tagprobe
