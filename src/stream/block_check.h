// The structure of the lossless formats made of blocks or frames with sizes
// in their headers: WavPack (every block header and its size, the samples
// the first says against those the blocks hold), Monkey's Audio (its
// descriptor's sizes and seek table against the file) and TTA (its header
// and seek table with their CRCs, every frame within the file with its CRC).
#pragma once

#include <cstddef>
#include <cstdint>

#include "stream/byte_source.h"
#include "stream/fault_words.h"

namespace tagprobe {

Fault checkWavPack(ByteSource& source);
Fault checkApe(ByteSource& source);
Fault checkTrueAudio(ByteSource& source);

// CRC-32 as TTA and zlib compute it, carried on from CRC (0 to start).
std::uint32_t crc32(std::uint32_t crc, const unsigned char* bytes, std::size_t count);

}  // namespace tagprobe
