#include "stream/flac_check.h"

#include <array>
#include <cstring>

#include "stream/tag_bounds.h"

namespace tagprobe {

namespace {

std::uint32_t crc8(const unsigned char* bytes, std::size_t count) {
  std::uint32_t crc = 0;
  for (std::size_t i = 0; i < count; ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) crc = ((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1) & 0xff;
  }
  return crc;
}

const std::array<std::uint16_t, 256>& crc16Table() {
  static const std::array<std::uint16_t, 256> table = [] {
    std::array<std::uint16_t, 256> made{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t crc = i << 8;
      for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? (crc << 1) ^ 0x8005 : crc << 1;
      made[i] = static_cast<std::uint16_t>(crc & 0xffff);
    }
    return made;
  }();
  return table;
}

// What STREAMINFO says of the frames.
struct StreamInfo {
  std::uint32_t rate = 0;
  std::uint32_t channels = 0;
  std::uint32_t width = 0;
  std::uint64_t totalSamples = 0;  // 0 when unknown
};

}  // namespace

std::uint32_t flacCrc16(std::uint32_t crc, const unsigned char* bytes, std::size_t count) {
  const auto& table = crc16Table();
  for (std::size_t i = 0; i < count; ++i) {
    crc = ((crc << 8) ^ table[((crc >> 8) ^ bytes[i]) & 0xff]) & 0xffff;
  }
  return crc;
}

bool parseFlacFrameHeader(const unsigned char* p, std::size_t available, FlacFrameHeader& header) {
  if (available < 6 || p[0] != 0xff || (p[1] & 0xfe) != 0xf8) return false;
  header.variableBlocks = (p[1] & 1) != 0;
  const std::uint32_t blockCode = p[2] >> 4;
  header.rateCode = p[2] & 0x0f;
  header.channelCode = p[3] >> 4;
  header.widthCode = (p[3] >> 1) & 7;
  if (blockCode == 0 || header.rateCode == 15 || header.channelCode > 10 || header.widthCode == 3 ||
      (p[3] & 1) != 0) {
    return false;
  }
  // The number, coded as UTF-8 is, in up to seven bytes.
  std::size_t at = 4;
  const unsigned char lead = p[at++];
  int more = 0;
  std::uint64_t number = 0;
  if (lead < 0x80) {
    number = lead;
  } else if (lead >= 0xc0 && lead < 0xfe) {
    for (unsigned char mask = 0x20; lead & (mask << 1) && more < 6; mask >>= 1) ++more;
    number = lead & (0x3fU >> more);
  } else {
    return false;
  }
  if (available < at + static_cast<std::size_t>(more) + 3) return false;
  for (int i = 0; i < more; ++i) {
    const unsigned char next = p[at++];
    if ((next & 0xc0) != 0x80) return false;
    number = number << 6 | (next & 0x3fU);
  }
  header.number = number;
  if (blockCode == 1) {
    header.blockSize = 192;
  } else if (blockCode <= 5) {
    header.blockSize = 576U << (blockCode - 2);
  } else if (blockCode == 6) {
    header.blockSize = p[at++] + 1U;
  } else if (blockCode == 7) {
    header.blockSize = be16(p + at) + 1;
    at += 2;
  } else {
    header.blockSize = 256U << (blockCode - 8);
  }
  if (header.rateCode == 12) {
    at += 1;
  } else if (header.rateCode == 13 || header.rateCode == 14) {
    at += 2;
  }
  if (available < at + 1) return false;
  if (crc8(p, at) != p[at]) return false;
  header.length = static_cast<std::uint32_t>(at + 1);
  return true;
}

Fault checkFlac(ByteSource& source) {
  const std::uint64_t start = afterId3v2(source, 0);
  const std::uint64_t end = beforeTrailingTags(source);
  Scanner scan(source, start, end);
  const unsigned char* magic = scan.look(4);
  if (!magic || std::memcmp(magic, "fLaC", 4) != 0) return noneWhereDue("FLAC stream", start);
  scan.skip(4);
  StreamInfo info;
  // The metadata blocks, each within the file, STREAMINFO first.
  for (bool last = false, first = true; !last; first = false) {
    const std::uint64_t at = scan.offset();
    const unsigned char* block = scan.look(4);
    if (!block) return endsShort(4 - scan.left(), "the FLAC metadata block", at);
    last = (block[0] & 0x80) != 0;
    const unsigned type = block[0] & 0x7f;
    const std::uint32_t length = be24(block + 1);
    if (type == 127 || (first && (type != 0 || length != 34))) {
      return damaged("the FLAC metadata block", at, "its type or length is impossible");
    }
    if (4 + std::uint64_t{length} > scan.left()) {
      return endsShort(4 + length - scan.left(), "the FLAC metadata block", at);
    }
    if (type == 0) {
      const unsigned char* body = scan.look(4 + 34);
      if (!body) return endsShort(34, "the FLAC metadata block", at);
      const unsigned char* s = body + 4;
      info.rate = be24(s + 10) >> 4;
      info.channels = ((s[12] >> 1) & 7U) + 1;
      info.width = ((s[12] & 1U) << 4 | s[13] >> 4) + 1;
      info.totalSamples = std::uint64_t{s[13] & 0x0fU} << 32 | be32(s + 14);
    }
    scan.skip(4 + std::uint64_t{length});
  }
  // The frames: each ends where the running CRC-16 from its start is 0 just
  // before the next frame's header, or at the end of the stream.
  std::uint64_t samples = 0;
  std::uint64_t expected = 0;  // the next frame's number, or its first sample's
  bool variable = false;
  while (scan.left() > 0) {
    const std::uint64_t frameAt = scan.offset();
    const unsigned char* head =
        scan.look(scan.left() < 16 ? static_cast<std::size_t>(scan.left()) : 16);
    FlacFrameHeader header;
    if (!head || !parseFlacFrameHeader(head, scan.left() < 16 ? scan.left() : 16, header)) {
      return noneWhereDue("FLAC frame", frameAt);
    }
    if (samples == 0) variable = header.variableBlocks;
    if (header.variableBlocks != variable || header.number != expected) {
      return damaged("the FLAC frame", frameAt,
                     "it is numbered " + std::to_string(header.number) + " where " +
                         std::to_string(expected) +
                         " is due (frames before it are missing or wiped)");
    }
    // From the header on, byte by byte, until a next header of the same
    // stream follows a zero CRC.
    std::uint32_t crc = 0;
    std::uint64_t at = frameAt;
    std::uint64_t nextAt = 0;
    std::uint64_t dueAt = 0;  // the first frame header after it
    const std::uint64_t next = variable ? expected + header.blockSize : expected + 1;
    while (at < scan.end()) {
      scan.seek(at);
      const std::size_t chunk = static_cast<std::size_t>(
          scan.left() < Scanner::kWindow / 2 ? scan.left() : Scanner::kWindow / 2);
      const unsigned char* bytes = scan.look(chunk);
      if (!bytes) break;
      const auto& table = crc16Table();
      std::size_t i = 0;
      for (; i < chunk; ++i) {
        // A header can follow only once the frame holds more than its own.
        if (bytes[i] == 0xff && at + i > frameAt + header.length &&
            (i + 1 == chunk || (bytes[i + 1] & 0xfe) == 0xf8)) {
          scan.seek(at + i);
          const std::size_t available =
              static_cast<std::size_t>(scan.left() < 16 ? scan.left() : 16);
          const unsigned char* candidate = scan.look(available);
          FlacFrameHeader following;
          // The CRC is 0 at every frame's end from here, however many
          // frames lie between: a header there is the next frame's, and its
          // number says whether frames were lost.
          if (candidate && parseFlacFrameHeader(candidate, available, following) &&
              following.variableBlocks == variable) {
            if (crc == 0) {
              nextAt = at + i;
              break;
            }
            // A header after it: this frame is not the last, and is damaged.
            if (dueAt == 0) dueAt = at + i;
          }
          scan.seek(at);
          bytes = scan.look(chunk);
          if (!bytes) break;
        }
        crc = ((crc << 8) ^ table[((crc >> 8) ^ bytes[i]) & 0xff]) & 0xffff;
      }
      if (nextAt != 0) break;
      at += i;
      if (i < chunk) break;
    }
    samples += header.blockSize;
    expected = next;
    if (nextAt != 0) {
      scan.seek(nextAt);
      continue;
    }
    // The last frame, up to the end: whole when its CRC is 0 there.
    if (crc == 0 && at == scan.end()) break;
    if (dueAt != 0) return damaged("the FLAC frame", frameAt, "its checksum does not match");
    if (info.totalSamples != 0 && samples < info.totalSamples) {
      return "it ends inside the FLAC frame at byte " + std::to_string(frameAt) + ": " +
             holdsFewer(info.totalSamples, samples - header.blockSize, "samples");
    }
    return damaged("the last FLAC frame", frameAt,
                   "its checksum does not match (it may end short)");
  }
  if (info.totalSamples != 0 && samples < info.totalSamples) {
    return holdsFewer(info.totalSamples, samples, "samples");
  }
  return std::nullopt;
}

}  // namespace tagprobe
