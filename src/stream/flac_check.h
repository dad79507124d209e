// The structure of a native FLAC stream, walked frame by frame without
// decoding: its metadata blocks, each frame's header and its CRC-8, each
// frame's CRC-16, and the samples STREAMINFO says against those there.
#pragma once

#include <cstdint>

#include "stream/byte_source.h"
#include "stream/fault_words.h"

namespace tagprobe {

// What a frame header says; false when the bytes at P (of AVAILABLE) are no
// frame header whose CRC-8 matches. LENGTH is then the header's own size.
struct FlacFrameHeader {
  bool variableBlocks = false;
  std::uint64_t number = 0;  // the frame's number, or its first sample's
  std::uint32_t blockSize = 0;
  std::uint32_t length = 0;
  std::uint32_t rateCode = 0;
  std::uint32_t channelCode = 0;
  std::uint32_t widthCode = 0;
};
bool parseFlacFrameHeader(const unsigned char* p, std::size_t available, FlacFrameHeader& header);

// FLAC's CRC-16 (polynomial 0x8005, from 0), which is 0 over a whole frame.
std::uint32_t flacCrc16(std::uint32_t crc, const unsigned char* bytes, std::size_t count);

// Walks SOURCE from "fLaC" (after any ID3v2 tag) to the end before an ID3v1
// or APEv2 tag.
Fault checkFlac(ByteSource& source);

}  // namespace tagprobe
