/*
 * Both walks read the outer header, then step from chunk to chunk by the stated lengths, reading
 * only each chunk's header and first fields. An end past the file is reported as a file cut short,
 * an end past the container as damage. WAV data is judged when its chunk is met, as the format
 * must come first; AIFF keeps what it learns until the loop is over.
 */
#include "stream/riff_check.h"

#include <cstring>
#include <string>

namespace tagprobe {

namespace {

// The most chunks walked: a hostile file of millions of tiny chunks costs a
// bounded walk.
constexpr int kMaxChunks = 100000;

// Bytes outside printable ASCII become '?', so that a damaged id cannot garble the message.
std::string chunkName(const unsigned char* id) {
  std::string name = "the '";
  for (int i = 0; i < 4; ++i)
    name += (id[i] >= 0x20 && id[i] < 0x7f) ? static_cast<char>(id[i]) : '?';
  return name + "' chunk";
}

// A size written by a program that could not go back to fill it in (a
// pipe): it says nothing.
bool unknownSize(std::uint32_t size) { return size == 0 || size == 0xffffffffU; }

}  // namespace

Fault checkWav(ByteSource& source) {
  unsigned char header[12];
  if (source.readAt(0, header, sizeof header) != sizeof header ||
      std::memcmp(header, "RIFF", 4) != 0 || std::memcmp(header + 8, "WAVE", 4) != 0) {
    return noneWhereDue("RIFF WAVE header", 0);
  }
  const std::uint64_t size = source.size();
  const std::uint32_t riffSize = le32(header + 4);
  const bool streamed = unknownSize(riffSize);
  // The stated size leaves out the id and the size field, hence the 8: a size of 36 ends the
  // container at byte 44. Without a usable size, the file's end stands in.
  const std::uint64_t riffEnd = streamed ? size : 8 + std::uint64_t{riffSize};
  if (riffEnd > size) return endsShort(riffEnd - size, "the 'RIFF' chunk", 0);
  std::uint32_t blockAlign = 0;
  bool format = false;
  bool data = false;
  std::uint64_t at = 12;
  // Fewer than 8 bytes left in the container cannot hold a chunk header and are passed over.
  for (int chunks = 0; at + 8 <= riffEnd; ++chunks) {
    // Giving up here reports no fault, though the rest was not looked at.
    if (chunks == kMaxChunks) return std::nullopt;
    // The chunk header and the 16 bytes of format fields. A shorter read is fine for other chunks
    // near the end of the file.
    unsigned char chunk[8 + 16];
    const std::size_t got = source.readAt(at, chunk, sizeof chunk);
    if (got < 8) return endsShort(8 - got, "the chunk header", at);
    const std::uint32_t length = le32(chunk + 4);
    const std::string name = chunkName(chunk);
    const bool isData = std::memcmp(chunk, "data", 4) == 0;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (length < 16 || got < 8 + 16) return damaged(name, at, "it is too short");
      blockAlign = le16(chunk + 8 + 12);
      format = true;
    }
    if (isData) {
      if (!format) return damaged(name, at, "it comes before the format chunk");
      data = true;
      // Both sizes must be unknown. Where the container states its size, a data length of 0 is
      // taken literally as an empty chunk.
      if (streamed && unknownSize(length)) return std::nullopt;
    }
    const std::uint64_t end = at + 8 + length;
    if (end > size) return endsShort(end - size, name, at);
    if (end > riffEnd) return damaged(name, at, "it runs past the end of the 'RIFF' chunk");
    // With 4-byte frames, 10 bytes leave a remainder of 2 and fail. A block size of 0 skips the
    // test, which would otherwise divide by zero.
    if (isData && blockAlign != 0 && length % blockAlign != 0) {
      return damaged(name, at,
                     "it holds " + std::to_string(length) + " bytes, not a whole number of " +
                         std::to_string(blockAlign) + "-byte frames");
    }
    // Chunks start on even offsets, so an odd length is followed by a pad byte: 5 bytes at offset
    // 12 end at 25, and the next chunk starts at 26. The pad is not part of the end tested above,
    // so a file may lack it after its last chunk.
    at = end + (length & 1);
  }
  if (!data) return "it has no 'data' chunk";
  return std::nullopt;
}

Fault checkAiff(ByteSource& source) {
  unsigned char header[12];
  if (source.readAt(0, header, sizeof header) != sizeof header ||
      std::memcmp(header, "FORM", 4) != 0 ||
      (std::memcmp(header + 8, "AIFF", 4) != 0 && std::memcmp(header + 8, "AIFC", 4) != 0)) {
    return noneWhereDue("IFF AIFF header", 0);
  }
  const bool compressedKind = std::memcmp(header + 8, "AIFC", 4) == 0;
  const std::uint64_t size = source.size();
  const std::uint64_t formEnd = 8 + std::uint64_t{be32(header + 4)};
  if (formEnd > size) return endsShort(formEnd - size, "the 'FORM' chunk", 0);
  std::uint64_t frames = 0;
  std::uint32_t frameBytes = 0;  // 0 when the data is compressed or unknown
  bool common = false;
  std::uint64_t dataBytes = 0;
  std::uint64_t dataAt = 0;
  bool sound = false;
  std::uint64_t at = 12;
  for (int chunks = 0; at + 8 <= formEnd; ++chunks) {
    if (chunks == kMaxChunks) return std::nullopt;
    // The chunk header, the 18 bytes common to both kinds and the 4-byte compression type of
    // AIFF-C.
    unsigned char chunk[8 + 22];
    const std::size_t got = source.readAt(at, chunk, sizeof chunk);
    if (got < 8) return endsShort(8 - got, "the chunk header", at);
    const std::uint32_t length = be32(chunk + 4);
    const std::string name = chunkName(chunk);
    const std::uint64_t end = at + 8 + length;
    if (end > size) return endsShort(end - size, name, at);
    if (end > formEnd) return damaged(name, at, "it runs past the end of the 'FORM' chunk");
    if (std::memcmp(chunk, "COMM", 4) == 0) {
      if (length < 18 || got < 8 + 18) return damaged(name, at, "it is too short");
      const std::uint32_t channels = be16(chunk + 8);
      frames = be32(chunk + 10);
      const std::uint32_t bits = be16(chunk + 14);
      // Samples fill whole bytes: 12 bits in stereo take 2 * 2 = 4 bytes a frame.
      frameBytes = channels * ((bits + 7) / 8);
      if (compressedKind) {
        if (length < 22 || got < 8 + 22) return damaged(name, at, "it is too short");
        const unsigned char* kind = chunk + 8 + 18;
        const bool plain = std::memcmp(kind, "NONE", 4) == 0 || std::memcmp(kind, "sowt", 4) == 0 ||
                           std::memcmp(kind, "twos", 4) == 0 || std::memcmp(kind, "raw ", 4) == 0;
        if (std::memcmp(kind, "fl32", 4) == 0 || std::memcmp(kind, "FL32", 4) == 0) {
          frameBytes = channels * 4;
        } else if (std::memcmp(kind, "fl64", 4) == 0 || std::memcmp(kind, "FL64", 4) == 0) {
          frameBytes = channels * 8;
        } else if (!plain) {
          // Bytes per frame mean nothing for other encodings; 0 turns off the comparison after the
          // loop.
          frameBytes = 0;
        }
      }
      common = true;
    } else if (std::memcmp(chunk, "SSND", 4) == 0) {
      if (length < 8 || got < 16) return damaged(name, at, "it is too short");
      const std::uint32_t offset = be32(chunk + 8);
      // The length is at least 8 by now, so the subtraction cannot wrap.
      if (offset > length - 8) return damaged(name, at, "its data starts past its end");
      dataBytes = length - 8 - offset;
      dataAt = at;
      sound = true;
    }
    at = end + (length & 1);
  }
  if (!common) return "it has no 'COMM' chunk";
  // A file that states no frames may leave the sound chunk out.
  if (frames != 0 && !sound) return "it has no 'SSND' chunk";
  // Tested here because the two chunks may come in either order. With 4-byte frames, 1000 bytes
  // hold 250, so a stated 251 fails; surplus data passes.
  if (sound && frameBytes != 0 && dataBytes / frameBytes < frames) {
    return damaged("the 'SSND' chunk", dataAt,
                   holdsFewer(frames, dataBytes / frameBytes, "sample frames"));
  }
  return std::nullopt;
}

}  // namespace tagprobe
