// A stream checked through FFmpeg: every packet its demuxer finds read
// whole, and, for a full check, every frame decoded.
#pragma once

#include "common/media_info.h"
#include "stream/byte_source.h"

namespace tagprobe {

// Reads every packet of the audio stream in SOURCE through FFmpeg's
// demuxers (loaded by loadAvLibrary()), and with DECODE decodes each through
// its decoder, on this thread alone. The first packet found cut short, the
// first error the demuxer or the decoder reports, or one it logs, is the
// fault. kNotChecked when the libraries are not loaded or FFmpeg cannot
// open the stream at all.
StreamCheck avCheck(ByteSource& source, bool decode);

}  // namespace tagprobe
