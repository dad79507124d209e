#include "stream/mpeg_check.h"

#include <cstring>

#include "stream/tag_bounds.h"

namespace tagprobe {

namespace {

constexpr int kBitrates[5][16] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, -1},  // 1, I
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, -1},     // 1, II
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, -1},      // 1, III
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, -1},     // 2, I
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, -1},          // 2, II & III
};

// How far into a Layer III frame its side information ends, after the
// header (and the CRC).
std::size_t sideInfoBytes(const MpegHeader& header) {
  if (header.version == 1) return header.mono ? 17 : 32;
  return header.mono ? 9 : 17;
}

// CRC-16 as MPEG audio computes it (polynomial 0x8005, from 0xffff).
std::uint32_t crc16(std::uint32_t crc, const unsigned char* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    crc ^= static_cast<std::uint32_t>(bytes[i]) << 8;
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x8000) ? ((crc << 1) ^ 0x8005) : (crc << 1);
      crc &= 0xffff;
    }
  }
  return crc;
}

// Whether two headers belong to one stream.
bool sameStream(const MpegHeader& a, const MpegHeader& b) {
  return a.version == b.version && a.layer == b.layer && a.sampleRate == b.sampleRate;
}

// The most bytes looked through for the first frame: junk or padding before
// it is common and plays.
constexpr std::uint64_t kFirstFrameSearch = std::uint64_t{64} * 1024;

// The first offset from AT, before END, where a frame starts that the next
// one follows (or that ends the stream): two in a row, so that a sync in junk
// is not taken for one. END when none is found.
std::uint64_t firstFrame(Scanner& scan, std::uint64_t at, std::uint64_t end, MpegHeader& header) {
  const std::uint64_t last = at + kFirstFrameSearch < end ? at + kFirstFrameSearch : end;
  for (std::uint64_t p = at; p < last; ++p) {
    scan.seek(p);
    const unsigned char* bytes = scan.look(4);
    if (!bytes) break;
    if (bytes[0] != 0xff || !parseMpegHeader(bytes, header)) continue;
    // A frame that ends the stream, or runs past its end, has none after it.
    if (p + header.length >= end) return p;
    scan.seek(p + header.length);
    const unsigned char* next = scan.look(4);
    MpegHeader following;
    if (next && parseMpegHeader(next, following) && sameStream(header, following)) return p;
  }
  return end;
}

// Where frames of the stream of FIRST start again after AT, two in a row,
// before END; END when they never do.
std::uint64_t framesResume(Scanner& scan, std::uint64_t at, std::uint64_t end,
                           const MpegHeader& first) {
  for (std::uint64_t p = at; p + 4 <= end; ++p) {
    scan.seek(p);
    const unsigned char* bytes = scan.look(4);
    if (!bytes) break;
    MpegHeader header;
    if (bytes[0] != 0xff || !parseMpegHeader(bytes, header) || !sameStream(header, first) ||
        p + header.length + 4 > end) {
      continue;
    }
    scan.seek(p + header.length);
    const unsigned char* next = scan.look(4);
    MpegHeader following;
    if (next && parseMpegHeader(next, following) && sameStream(first, following)) return p;
  }
  return end;
}

// Whether the bytes from AT to END are all zeros.
bool zerosTo(Scanner& scan, std::uint64_t at, std::uint64_t end) {
  for (std::uint64_t p = at; p < end;) {
    scan.seek(p);
    const std::size_t chunk =
        static_cast<std::size_t>(end - p < Scanner::kWindow ? end - p : Scanner::kWindow);
    const unsigned char* bytes = scan.look(chunk);
    if (!bytes) return false;
    for (std::size_t i = 0; i < chunk; ++i) {
      if (bytes[i] != 0) return false;
    }
    p += chunk;
  }
  return true;
}

// The fewest zeros after the last frame that are taken for frames wiped
// (or never written, as by a download cut short) rather than padding.
constexpr std::uint64_t kWipedTail = 128;

// The frame and byte counts a Xing/Info or VBRI header in FRAME (LENGTH
// bytes, with HEADER) states; false when it has none. KIND is 2 for a
// variable bitrate (Xing, VBRI), 1 for a constant one (Info).
struct Stated {
  int kind = 0;
  std::uint64_t frames = 0;  // 0 when not stated
};
Stated statedCounts(const unsigned char* frame, std::size_t length, const MpegHeader& header) {
  Stated stated;
  const std::size_t xing = 4 + (header.crc ? 2 : 0) + sideInfoBytes(header);
  if (header.layer == 3 && xing + 8 <= length &&
      (std::memcmp(frame + xing, "Xing", 4) == 0 || std::memcmp(frame + xing, "Info", 4) == 0)) {
    stated.kind = frame[xing] == 'X' ? 2 : 1;
    const std::uint32_t flags = be32(frame + xing + 4);
    if ((flags & 1) && xing + 12 <= length) stated.frames = be32(frame + xing + 8);
    return stated;
  }
  constexpr std::size_t kVbri = 4 + 32;
  if (kVbri + 18 <= length && std::memcmp(frame + kVbri, "VBRI", 4) == 0) {
    stated.kind = 2;
    stated.frames = be32(frame + kVbri + 14);
  }
  return stated;
}

}  // namespace

bool parseMpegHeader(const unsigned char* p, MpegHeader& header) {
  if (p[0] != 0xff || (p[1] & 0xe0) != 0xe0) return false;
  const int versionBits = (p[1] >> 3) & 3;
  const int layerBits = (p[1] >> 1) & 3;
  const int bitrateIndex = p[2] >> 4;
  const int rateIndex = (p[2] >> 2) & 3;
  if (versionBits == 1 || layerBits == 0 || bitrateIndex == 0 || bitrateIndex == 15 ||
      rateIndex == 3 || (p[3] & 3) == 2) {
    return false;
  }
  header.version = versionBits == 3 ? 1 : versionBits == 2 ? 2 : 25;
  header.layer = 4 - layerBits;
  const int table = header.version == 1 ? header.layer - 1 : header.layer == 1 ? 3 : 4;
  header.bitrate = kBitrates[table][bitrateIndex];
  static constexpr int kRates[3] = {44100, 48000, 32000};
  header.sampleRate = kRates[rateIndex] / (header.version == 1 ? 1 : header.version == 2 ? 2 : 4);
  header.crc = (p[1] & 1) == 0;
  header.mono = (p[3] >> 6) == 3;
  const int padding = (p[2] >> 1) & 1;
  const long bits = header.bitrate * 1000L;
  if (header.layer == 1) {
    header.length = static_cast<std::size_t>((12 * bits / header.sampleRate + padding) * 4);
  } else {
    const long factor = header.layer == 3 && header.version != 1 ? 72 : 144;
    header.length = static_cast<std::size_t>(factor * bits / header.sampleRate + padding);
  }
  return header.length >= 4 + (header.crc ? 2 : 0);
}

MpegWalk checkMpeg(ByteSource& source) {
  MpegWalk walk;
  const std::uint64_t start = afterId3v2(source, 0);
  const std::uint64_t end = beforeTrailingTags(source);
  Scanner scan(source, start, end);
  MpegHeader first;
  std::uint64_t at = firstFrame(scan, start, end, first);
  if (at >= end) {
    walk.fault = "no MPEG frame in its first " + std::to_string(kFirstFrameSearch / 1024) +
                 " KiB after byte " + std::to_string(start);
    return walk;
  }
  Stated stated;
  std::uint64_t counted = 0;
  bool firstOne = true;
  while (at < end) {
    scan.seek(at);
    const unsigned char* bytes = scan.look(4);
    MpegHeader header;
    if (!bytes || !parseMpegHeader(bytes, header) || !sameStream(header, first)) {
      // Frames after it: damage in the middle. None, and only zeros to the
      // end: frames wiped, or never written. Anything else after the last
      // frame is no part of the stream (a tag of a kind not known here),
      // and plays.
      if (framesResume(scan, at + 1, end, first) < end ||
          (end - at >= kWipedTail && zerosTo(scan, at, end))) {
        walk.fault = noneWhereDue("MPEG frame", at);
        return walk;
      }
      break;
    }
    if (at + header.length > end) {
      walk.fault = endsShort(at + header.length - end, "the MPEG frame", at);
      return walk;
    }
    const unsigned char* frame = scan.look(header.length);
    if (!frame) {
      walk.fault = endsShort(header.length, "the MPEG frame", at);
      return walk;
    }
    if (header.crc && header.layer == 3 && header.length >= 6 + sideInfoBytes(header)) {
      std::uint32_t crc = crc16(0xffff, frame + 2, 2);
      crc = crc16(crc, frame + 6, sideInfoBytes(header));
      if (crc != be16(frame + 4)) {
        walk.fault = damaged("the MPEG frame", at, "its checksum does not match");
        return walk;
      }
    }
    if (firstOne) {
      stated = statedCounts(frame, header.length, header);
      firstOne = false;
      if (stated.kind == 0) ++counted;
    } else {
      ++counted;
      if (header.bitrate != first.bitrate) walk.sameBitrate = false;
    }
    at += header.length;
  }
  walk.frames = counted;
  // Encoders differ by one on whether the header's own frame counts.
  if (stated.frames > counted + 1) walk.fault = holdsFewer(stated.frames, counted, "frames");
  return walk;
}

int mpegBitrateModeAt(ByteSource& source, std::uint64_t at) {
  unsigned char frame[256];
  const std::size_t got = source.readAt(at, frame, sizeof frame);
  MpegHeader header;
  if (got < 4 || !parseMpegHeader(frame, header)) return 0;
  return statedCounts(frame, header.length < got ? header.length : got, header).kind;
}

}  // namespace tagprobe
