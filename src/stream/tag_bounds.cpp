/*
 * Finds both ends of the bare stream by reading tag headers and footers, without parsing what the
 * tags hold. Anything that does not look like a valid tag is left as part of the stream.
 */
#include "stream/tag_bounds.h"

#include <cstring>

namespace tagprobe {

std::uint64_t afterId3v2(ByteSource& source, std::uint64_t at) {
  // A few tags in a row at most: each is at least its header.
  for (int tags = 0; tags < 8; ++tags) {
    unsigned char header[10];
    if (source.readAt(at, header, sizeof header) != sizeof header) break;
    if (std::memcmp(header, "ID3", 3) != 0 || header[3] == 0xff || header[4] == 0xff) break;
    if ((header[6] | header[7] | header[8] | header[9]) & 0x80) break;
    // Each size byte carries 7 bits: 0, 0, 2, 1 gives 2 * 128 + 1 = 257, so the tag takes 267
    // bytes without a footer.
    const std::uint64_t size = std::uint64_t{header[6]} << 21 | std::uint64_t{header[7]} << 14 |
                               std::uint64_t{header[8]} << 7 | header[9];
    const bool footer = (header[5] & 0x10) != 0;
    at += 10 + size + (footer ? 10 : 0);
  }
  return at < source.size() ? at : source.size();
}

std::uint64_t beforeTrailingTags(ByteSource& source) {
  std::uint64_t end = source.size();
  unsigned char bytes[32];
  if (end >= 128 && source.readAt(end - 128, bytes, 3) == 3 && std::memcmp(bytes, "TAG", 3) == 0) {
    end -= 128;
  }
  if (end >= 32 && source.readAt(end - 32, bytes, 32) == 32 &&
      std::memcmp(bytes, "APETAGEX", 8) == 0) {
    // The size counts the 32-byte footer but not the optional header.
    const std::uint64_t size = le32(bytes + 12);
    const bool header = (le32(bytes + 20) & 0x80000000U) != 0;
    const std::uint64_t whole = size + (header ? 32 : 0);
    if (size >= 32 && whole <= end) end -= whole;
  }
  return end;
}

}  // namespace tagprobe
