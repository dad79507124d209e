/*
 * Walks the blocks, tables and frames of three lossless formats and holds the sizes and counts
 * they state against the bytes that are there. Each check first narrows the file to its stream by
 * leaving out trailing tags, and for Monkey's Audio and TTA a leading ID3v2 tag as well. It then
 * goes forward and returns the first fault it meets, or nullopt when it finds none. No audio is
 * decoded; TTA alone has checksums compared, through crc32().
 */
#include "stream/block_check.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "stream/tag_bounds.h"

namespace tagprobe {

Fault checkWavPack(ByteSource& source) {
  const std::uint64_t end = beforeTrailingTags(source);
  constexpr std::uint32_t kInitialBlock = 0x800;
  constexpr std::size_t kHeader = 32;
  std::uint64_t at = 0;
  std::uint64_t stated = 0;
  bool statedKnown = false;
  std::uint64_t samples = 0;
  while (at < end) {
    unsigned char header[kHeader];
    const std::size_t got = source.readAt(at, header, sizeof header);
    // Four bytes are enough to tell whether a block begins here; a header cut later than that is
    // reported as a short block. With at 1000 and end 1020, 12 bytes are missing.
    if (got < 4 || std::memcmp(header, "wvpk", 4) != 0) {
      return noneWhereDue("WavPack block", at);
    }
    if (at + kHeader > end) return endsShort(at + kHeader - end, "the WavPack block", at);
    // The stored size leaves out the first 8 bytes of the block, so a stored 24 means 32, the
    // smallest length let through. That lower bound also makes sure the loop moves on.
    const std::uint64_t length = 8 + std::uint64_t{le32(header + 4)};
    const std::uint32_t version = le16(header + 8);
    if (length < kHeader || version < 0x402 || version > 0x410) {
      return damaged("the WavPack block", at, "its header is impossible");
    }
    if (at + length > end) return endsShort(at + length - end, "the WavPack block", at);
    // Sample counts and indices have 40 bits from version 0x410 on; their
    // top bytes are 0 before.
    const std::uint64_t total = std::uint64_t{header[11]} << 32 | le32(header + 12);
    // Byte 10 holds the bits above the low 32: a 1 there with a low part of 0 is sample
    // 4294967296.
    const std::uint64_t index = std::uint64_t{header[10]} << 32 | le32(header + 16);
    const std::uint32_t count = le32(header + 20);
    const std::uint32_t flags = le32(header + 24);
    if (!statedKnown && count != 0) {
      statedKnown = le32(header + 12) != 0xffffffffU;
      stated = total;
      if (index != 0) return damaged("the WavPack block", at, "the stream does not start with it");
    }
    // Several blocks can carry the same samples for different channels, and only the first of such
    // a set has the initial flag. Counting the others would add the samples twice. If an initial
    // block at index 0 holds 22050 samples, the next initial block must start at 22050.
    if (count != 0 && (flags & kInitialBlock)) {
      if (index != samples) {
        return damaged("the WavPack block", at,
                       "it starts at sample " + std::to_string(index) + " where " +
                           std::to_string(samples) + " is due (blocks are missing)");
      }
      samples += count;
    }
    at += length;
  }
  // Only a shortage is a fault: more samples than stated pass, and so does a stream whose total is
  // unknown.
  if (statedKnown && samples < stated) return holdsFewer(stated, samples, "samples");
  return std::nullopt;
}

Fault checkApe(ByteSource& source) {
  const std::uint64_t start = afterId3v2(source, 0);
  const std::uint64_t end = beforeTrailingTags(source);
  // The 52 bytes of the descriptor and the 24 of the header after it, fetched in one read.
  unsigned char head[52 + 24];
  const std::size_t got = source.readAt(start, head, sizeof head);
  // Six bytes cover the mark and the version, which decides whether the rest of this layout
  // applies at all.
  if (got < 6 || std::memcmp(head, "MAC ", 4) != 0)
    return noneWhereDue("Monkey's Audio header", start);
  const std::uint32_t version = le16(head + 4);
  // Only the descriptor of versions 3.98 on gives every size.
  if (version < 3980) return std::nullopt;
  if (got < sizeof head) return endsShort(sizeof head - got, "the Monkey's Audio header", start);
  const std::uint64_t descriptor = le32(head + 8);
  const std::uint64_t header = le32(head + 12);
  const std::uint64_t seekTable = le32(head + 16);
  const std::uint64_t headerData = le32(head + 20);
  const std::uint64_t frameData = std::uint64_t{le32(head + 28)} << 32 | le32(head + 24);
  const std::uint64_t terminating = le32(head + 32);
  const std::uint64_t whole =
      descriptor + header + seekTable + headerData + frameData + terminating;
  if (descriptor < 52 || header < 24) {
    return damaged("the Monkey's Audio header", start, "its sizes are impossible");
  }
  if (start + whole > end)
    return endsShort(start + whole - end, "the Monkey's Audio stream", start);
  // The seek table: where each frame starts, in order, inside the frame data.
  const unsigned char* h = head + 52;
  const std::uint32_t frames = le32(h + 12);
  // An entry takes 4 bytes, so a table of 40 bytes serves 10 frames and fails for 11. Spare
  // entries are allowed.
  if (seekTable / 4 < frames) {
    return damaged("the Monkey's Audio seek table", start + descriptor + header,
                   "it lists fewer frames than the stream has");
  }
  const std::uint64_t tableAt = start + descriptor + header;
  const std::uint64_t dataEnd = start + whole - terminating;
  // Room for 1024 entries, so memory does not grow with the frame count the file states. For 2500
  // frames the batches are 1024, 1024 and 452.
  std::vector<unsigned char> table(4096);
  // Kept outside the batch loop, so that the order is also checked from the last entry of one
  // batch to the first of the next.
  std::uint64_t previous = 0;
  for (std::uint32_t i = 0; i < frames;) {
    const std::uint32_t batch = frames - i < 1024 ? frames - i : 1024;
    const std::size_t bytes = std::size_t{batch} * 4;
    if (source.readAt(tableAt + std::uint64_t{i} * 4, table.data(), bytes) != bytes) {
      return endsShort(bytes, "the Monkey's Audio seek table", tableAt);
    }
    // k counts within the batch and i within the whole table; i advances here, which is why the
    // outer loop has no step of its own.
    for (std::uint32_t k = 0; k < batch; ++k, ++i) {
      const std::uint64_t frameAt = le32(table.data() + std::size_t{k} * 4);
      // Equal neighbours pass; only a step backwards or a start at or beyond the end of the frame
      // data is a fault.
      if (frameAt < previous || frameAt >= dataEnd) {
        return damaged("the Monkey's Audio seek table", tableAt,
                       "frame " + std::to_string(i) + " lies outside the stream");
      }
      previous = frameAt;
    }
  }
  return std::nullopt;
}

// The inversion on entry undoes the one on return, so a result passed back in as CRC goes on as if
// the bytes had been in one piece. The TTA seek table is summed this way, batch by batch.
std::uint32_t crc32(std::uint32_t crc, const unsigned char* bytes, std::size_t count) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> made{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t value = i;
      // Bits leave at the low end, so the polynomial is in its reflected form. For i = 128, seven
      // shifts leave 1 and the eighth gives 0xedb88320.
      for (int bit = 0; bit < 8; ++bit)
        value = (value & 1) ? (value >> 1) ^ 0xedb88320U : value >> 1;
      made[i] = value;
    }
    return made;
  }();
  crc = ~crc;
  for (std::size_t i = 0; i < count; ++i) crc = table[(crc ^ bytes[i]) & 0xff] ^ (crc >> 8);
  return ~crc;
}

Fault checkTrueAudio(ByteSource& source) {
  const std::uint64_t start = afterId3v2(source, 0);
  const std::uint64_t end = beforeTrailingTags(source);
  constexpr std::size_t kHeader = 22;
  unsigned char header[kHeader];
  const std::size_t got = source.readAt(start, header, kHeader);
  if (got < 4 || std::memcmp(header, "TTA1", 4) != 0) return noneWhereDue("TTA header", start);
  if (got < kHeader) return endsShort(kHeader - got, "the TTA header", start);
  // The last 4 of the 22 bytes are the CRC of the 18 before them. It is compared before the rate
  // and the sample count are used.
  if (crc32(0, header, 18) != le32(header + 18)) {
    return damaged("the TTA header", start, "its checksum does not match");
  }
  const std::uint64_t rate = le32(header + 10);
  const std::uint64_t samples = le32(header + 14);
  // A frame lasts 256/245 of a second: at 44100 Hz that is 46080 samples. The product is made in
  // 64 bits, so no 32-bit rate overflows it. Only a rate of 0 gives 0, which must be refused
  // before the division below.
  const std::uint64_t frameSamples = rate * 256 / 245;
  if (frameSamples == 0) return damaged("the TTA header", start, "its sample rate is impossible");
  // Rounded up, as the last frame may be partly filled: 100000 samples at 46080 a frame make 3
  // frames.
  const std::uint64_t frames = (samples + frameSamples - 1) / frameSamples;
  const std::uint64_t tableAt = start + kHeader;
  const std::uint64_t tableBytes = frames * 4;
  // The 4 added bytes are the table's own CRC, which stands between the table and the first frame.
  if (tableAt + tableBytes + 4 > end) {
    return endsShort(tableAt + tableBytes + 4 - end, "the TTA seek table", tableAt);
  }
  // The table is read for its CRC a batch at a time, then entry by entry
  // for the frames, each read whole for its own CRC.
  std::vector<unsigned char> batch(std::size_t{64} * 1024);
  std::uint32_t crc = 0;
  for (std::uint64_t done = 0; done < tableBytes;) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(batch.size(), tableBytes - done));
    if (source.readAt(tableAt + done, batch.data(), want) != want) {
      return endsShort(want, "the TTA seek table", tableAt);
    }
    crc = crc32(crc, batch.data(), want);
    done += want;
  }
  unsigned char stated[4];
  if (source.readAt(tableAt + tableBytes, stated, 4) != 4 || crc != le32(stated)) {
    return damaged("the TTA seek table", tableAt, "its checksum does not match");
  }
  Scanner scan(source, tableAt + tableBytes + 4, end);
  for (std::uint64_t i = 0; i < frames; ++i) {
    unsigned char entry[4];
    if (source.readAt(tableAt + i * 4, entry, 4) != 4) {
      return endsShort(4, "the TTA seek table", tableAt);
    }
    // The size of an entry includes the 4 bytes of CRC that close the frame, so anything below 4
    // is impossible.
    const std::uint64_t length = le32(entry);
    const std::uint64_t at = scan.offset();
    if (length < 4) return damaged("the TTA frame", at, "its size is impossible");
    if (length > scan.left()) return endsShort(length - scan.left(), "the TTA frame", at);
    // look() shows at most kWindow bytes, so a larger frame is held only against the end of the
    // stream.
    if (length <= Scanner::kWindow) {
      const unsigned char* frame = scan.look(static_cast<std::size_t>(length));
      if (!frame) return endsShort(length, "the TTA frame", at);
      if (crc32(0, frame, static_cast<std::size_t>(length - 4)) != le32(frame + length - 4)) {
        return damaged("the TTA frame", at, "its checksum does not match");
      }
    }
    scan.skip(length);
  }
  return std::nullopt;
}

}  // namespace tagprobe
