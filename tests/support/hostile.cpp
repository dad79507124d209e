/*
 * Builds hostile media files as byte strings by writing container headers by hand instead of going
 * through a tagging library. Sizes come before the data they describe, so the nested builders work
 * out each size from the depth, while the tag builders finish the frames first and then prepend a
 * header with their total. The ID3 builders append the caller's MPEG tail after the tag, outside
 * its declared size. The damaged copies start from real file bytes instead and draw on the
 * caller's generator, so the same seed and the same order of calls give the same files.
 */
#include "support/hostile.h"

#include <zlib.h>

#include <cstdint>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace testing_support {

namespace {

void putBigEndian32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xff);
}

// ID3v2.4 sizes: 28 bits, seven to a byte.
void putSyncSafe32(std::string& out, std::uint32_t value) {
  // 257 becomes 00 00 02 01. Bits from the 28th up are dropped silently, so callers must keep
  // sizes below 256 MiB.
  for (int shift = 21; shift >= 0; shift -= 7) out += static_cast<char>((value >> shift) & 0x7f);
}

}  // namespace

std::string nestedMoovAtoms(int depth) {
  std::string file;
  // The size counts itself, the type, the brand and the four zero bytes written below: 4 + 4 + 4 +
  // 4 = 16.
  putBigEndian32(file, 16);
  file += "ftypM4A ";
  putBigEndian32(file, 0);
  const std::size_t start = file.size();
  file.reserve(start + 8 * static_cast<std::size_t>(depth));
  for (int level = 0; level < depth; ++level) {
    // An atom's size includes its own 8-byte header and everything nested in it. Depth 3 gives 24,
    // 16 and 8, so the innermost atom is an empty moov and all of them end at the same byte.
    putBigEndian32(file, static_cast<std::uint32_t>(8 * (depth - level)));
    file += "moov";
  }
  return file;
}

std::string nestedChapterFrames(int depth, const std::string& mpegTail) {
  // Each frame: header (id, size, flags), element id "c\0", four times, then
  // the next frame embedded. Built innermost first.
  const std::size_t frameOverhead = 10 + 2 + 16;
  std::string frames;
  frames.reserve(frameOverhead * static_cast<std::size_t>(depth));
  std::vector<std::uint32_t> sizes(static_cast<std::size_t>(depth));
  std::uint32_t inner = 0;
  for (int level = depth - 1; level >= 0; --level) {
    // A frame's size leaves out its own 10-byte header but counts the whole of the frame inside
    // it. For depth 2 the inner frame gets 18 and the outer one 28 + 18 = 46, while the tag holds
    // 56 bytes. Sizes are found from the inside out because the loop below writes the frames from
    // the outside in.
    sizes[static_cast<std::size_t>(level)] = inner + static_cast<std::uint32_t>(frameOverhead - 10);
    inner += static_cast<std::uint32_t>(frameOverhead);
  }
  for (int level = 0; level < depth; ++level) {
    frames += "CHAP";
    putSyncSafe32(frames, sizes[static_cast<std::size_t>(level)]);
    frames += std::string(2, '\0');   // flags
    frames += std::string("c\0", 2);  // element id
    frames += std::string(16, '\0');  // start and end times and offsets
  }
  std::string file = "ID3";
  file += '\x04';
  file += '\0';
  file += '\0';  // no unsynchronisation, no extended header
  putSyncSafe32(file, static_cast<std::uint32_t>(frames.size()));
  return file + frames + mpegTail;
}

std::string decompressionBomb(const std::string& mpegTail) {
  // Deflate 16 MiB of zeros once, ending in a full flush so that the block
  // stands on its own, then repeat it: the stream needs no end, since the
  // reader runs out of memory long before reaching it.
  const std::size_t chunk = 16U << 20;
  // 5 GiB / 16 MiB = 320 copies. The ULL suffix matters, as 5 << 30 does not fit in 32 bits.
  const std::size_t repeats = (5ULL << 30) / chunk;
  std::vector<unsigned char> zeros(chunk, 0);
  std::vector<unsigned char> deflated(deflateBound(nullptr, chunk) + 64);
  z_stream stream{};
  if (deflateInit(&stream, 9) != Z_OK) throw std::runtime_error("deflateInit failed");
  stream.next_in = zeros.data();
  stream.avail_in = static_cast<uInt>(zeros.size());
  stream.next_out = deflated.data();
  stream.avail_out = static_cast<uInt>(deflated.size());
  deflate(&stream, Z_FULL_FLUSH);
  const std::size_t produced = deflated.size() - stream.avail_out;
  deflateEnd(&stream);
  // The first two bytes are the zlib stream header, which may appear once only, so it is split off
  // from the block that gets repeated.
  const std::string header(reinterpret_cast<const char*>(deflated.data()), 2);
  const std::string block(reinterpret_cast<const char*>(deflated.data()) + 2, produced - 2);

  std::string payload;
  // The largest number four sync-safe bytes can hold, far below what the data really inflates to.
  // It goes into the payload because the frame size counts it.
  putSyncSafe32(payload, 0x0fffffff);  // data length indicator
  payload.reserve(4 + 2 + block.size() * repeats);
  payload += header;
  for (std::size_t i = 0; i < repeats; ++i) payload += block;

  std::string frame = "TIT2";
  putSyncSafe32(frame, static_cast<std::uint32_t>(payload.size()));
  frame += '\0';
  frame += '\x09';  // compressed, with a data length indicator
  std::string file = "ID3";
  file += std::string("\x04\0\0", 3);
  // At this point the frame string is just the 10-byte frame header, so the sum is the full frame
  // without the tag's own header.
  putSyncSafe32(file, static_cast<std::uint32_t>(frame.size() + payload.size()));
  return file + frame + payload + mpegTail;
}

std::string manySmallFrames(std::size_t tagBytes, const std::string& mpegTail) {
  std::string frame = "TPE1";
  putSyncSafe32(frame, 2);
  frame += std::string("\0\0\0a", 4);  // no flags; Latin-1 "a"
  // A frame takes 12 bytes, and the division rounds down: 100 tag bytes give 8 frames, 96 bytes in
  // all.
  const std::size_t count = tagBytes / frame.size();
  std::string file = "ID3";
  file += std::string("\x04\0\0", 3);
  putSyncSafe32(file, static_cast<std::uint32_t>(count * frame.size()));
  file.reserve(file.size() + count * frame.size() + mpegTail.size());
  for (std::size_t i = 0; i < count; ++i) file += frame;
  return file + mpegTail;
}

// The match is exact: lower case, without a dot.
int mediaExtensionIndex(const std::string& extension) {
  for (std::size_t i = 0; i < std::size(kMediaExtensions); ++i) {
    if (extension == kMediaExtensions[i]) return static_cast<int>(i);
  }
  return -1;
}

std::vector<DamagedFile> damagedCopies(const std::string& name, const std::string& original,
                                       int count, std::mt19937& random) {
  // Without a dot, rfind() gives npos, which wraps to 0 when 1 is added, so the whole name serves
  // as the extension.
  const std::string ownExtension = name.substr(name.rfind('.') + 1);
  std::vector<DamagedFile> copies;
  for (int i = 0; i < count; ++i) {
    std::string bytes = original;
    if (i % 2 == 0) {
      // With 1000 bytes and a count of 10, the copies are cut at 0, 200, 400, 600 and 800.
      bytes.resize(original.size() * static_cast<std::size_t>(i) / static_cast<std::size_t>(count));
    } else if (!bytes.empty()) {
      const int overwrites = 1 + static_cast<int>(random() % 24);
      for (int o = 0; o < overwrites; ++o) {
        // The right side is evaluated first since C++17, so the value is drawn before the
        // position. Swapping the draws would change what a given seed produces. Positions may
        // repeat, so fewer bytes than drawn may differ.
        bytes[random() % bytes.size()] = static_cast<char>(random() % 256);
      }
    }
    // A step of 3 against the 2 of the damage kinds lets both truncated and overwritten copies get
    // a foreign extension: copy 2 is cut, copy 5 is overwritten.
    const std::string extension =
        i % 3 == 2 ? kMediaExtensions[random() % std::size(kMediaExtensions)] : ownExtension;
    copies.push_back({name + "." + std::to_string(i) + "." + extension, std::move(bytes)});
  }
  return copies;
}

}  // namespace testing_support
