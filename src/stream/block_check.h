// The structure of the lossless formats made of blocks or frames with sizes
// in their headers: WavPack (every block header and its size, the samples
// the first says against those the blocks hold) and Monkey's Audio (its
// descriptor's sizes and seek table against the file).
#pragma once

#include "stream/byte_source.h"
#include "stream/fault_words.h"

namespace tagprobe {

Fault checkWavPack(ByteSource& source);
Fault checkApe(ByteSource& source);

}  // namespace tagprobe
