/*
 * Finds the chapter atom by walking three levels of atoms, each searched only inside the payload
 * of the one before, then decodes its bytes into chapters. The stream is touched only for atom
 * headers and for the final payload, which is read whole and decoded from memory. A missing atom,
 * a size that does not fit or a short read ends the search with no result, so a caller gets a
 * complete list or none.
 */
#include "read/mp4_chapters.h"

#include <tbytevector.h>
#include <tiostream.h>

#include <algorithm>
#include <string>

#include "read/taglib_compat.h"

namespace tagprobe {

namespace {

// The most atoms looked at on one level, and the largest chpl read: 255
// chapters of the longest titles take less than 70 kB.
constexpr int kMaxAtoms = 1024;
// Checked before the payload is read, so a huge size in a damaged file does not become a huge
// allocation.
constexpr std::uint64_t kMaxChplBytes = std::uint64_t{1} << 20;

std::uint64_t bigEndian(std::string_view bytes, std::size_t at, std::size_t size) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < size; ++i)
    value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// Gives fewer than SIZE bytes when the stream ends early, so callers compare the length of the
// result before decoding it.
std::string readAt(TagLib::IOStream& stream, std::uint64_t offset, std::size_t size) {
  stream.seek(static_cast<StreamOffset>(offset), TagLib::IOStream::Beginning);
  const TagLib::ByteVector bytes = stream.readBlock(static_cast<StreamSize>(size));
  return std::string(bytes.data(), bytes.size());
}

// Where an atom's payload starts and how long it is.
struct Atom {
  std::uint64_t start = 0;
  std::uint64_t size = 0;
};

// The first atom of TYPE among those from FROM to END; nothing when there is
// none or an atom's size does not fit.
std::optional<Atom> findAtom(TagLib::IOStream& stream, std::uint64_t from, std::uint64_t end,
                             std::string_view type) {
  std::uint64_t at = from;
  // AT never passes END, because a size larger than what is left is refused below. The unsigned
  // difference therefore cannot wrap. Fewer than 8 bytes left cannot hold a header and end the
  // search.
  for (int n = 0; n < kMaxAtoms && end - at >= 8; ++n) {
    const std::string header = readAt(stream, at, 8);
    if (header.size() != 8) return std::nullopt;
    std::uint64_t size = bigEndian(header, 0, 4);
    std::uint64_t headerSize = 8;
    // A 32-bit size of 1 means the real size follows the type as 64 bits, which makes the header
    // 16 bytes long.
    if (size == 1) {
      const std::string large = readAt(stream, at + 8, 8);
      if (large.size() != 8) return std::nullopt;
      size = bigEndian(large, 0, 8);
      headerSize = 16;
    } else if (size == 0) {
      size = end - at;  // to the end of what holds it
    }
    // The size counts the header too. Refusing one smaller than the header keeps the payload size
    // from wrapping and makes each step move forward. Comparing with END - AT avoids the overflow
    // that AT + SIZE could have.
    if (size < headerSize || size > end - at) return std::nullopt;
    if (std::string_view(header).substr(4) == type) return Atom{at + headerSize, size - headerSize};
    at += size;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::vector<Chapter>> parseChpl(std::string_view payload, std::int64_t totalMs) {
  if (payload.size() < 4) return std::nullopt;
  const unsigned int version = static_cast<unsigned char>(payload[0]);
  if (version > 1) return std::nullopt;
  // The offset of the count byte: 4 bytes of version and flags, and 4 more in version 1.
  std::size_t at = version == 1 ? 8 : 4;
  if (payload.size() <= at) return std::nullopt;
  const std::size_t count = static_cast<unsigned char>(payload[at++]);
  // Each chapter takes 9 bytes at least.
  if (count > kMaxChapters || count > (payload.size() - at) / 9) return std::nullopt;
  std::vector<Chapter> chapters;
  chapters.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // The check on the count assumed empty titles. Titles already read may have used up the room,
    // so each entry is checked again.
    if (payload.size() - at < 9) return std::nullopt;
    const std::uint64_t start = bigEndian(payload, at, 8);
    const std::size_t length = static_cast<unsigned char>(payload[at + 8]);
    at += 9;
    if (payload.size() - at < length) return std::nullopt;
    Chapter& chapter = chapters.emplace_back();
    // One millisecond is 10000 units of 100 nanoseconds: a start of 25000000 gives 2500 ms.
    chapter.startMs = static_cast<std::int64_t>(start / 10000);
    chapter.title.assign(payload.substr(at, length));
    at += length;
  }
  // A second pass, since an end needs the start of the following chapter. Starts out of order, say
  // 5000 then 3000, give the first an end of 5000 rather than a negative length.
  for (std::size_t i = 0; i < chapters.size(); ++i) {
    const std::int64_t end = i + 1 < chapters.size() ? chapters[i + 1].startMs : totalMs;
    chapters[i].endMs = std::max(end, chapters[i].startMs);
  }
  return chapters;
}

std::optional<std::vector<Chapter>> readMp4Chapters(TagLib::IOStream& stream,
                                                    std::int64_t totalMs) {
  const StreamOffset length = stream.length();
  if (length <= 0) return std::nullopt;
  const std::optional<Atom> moov = findAtom(stream, 0, static_cast<std::uint64_t>(length), "moov");
  if (!moov) return std::nullopt;
  const std::optional<Atom> udta = findAtom(stream, moov->start, moov->start + moov->size, "udta");
  if (!udta) return std::nullopt;
  const std::optional<Atom> chpl = findAtom(stream, udta->start, udta->start + udta->size, "chpl");
  if (!chpl || chpl->size > kMaxChplBytes) return std::nullopt;
  const std::string payload = readAt(stream, chpl->start, static_cast<std::size_t>(chpl->size));
  if (payload.size() != chpl->size) return std::nullopt;
  std::optional<std::vector<Chapter>> chapters = parseChpl(payload, totalMs);
  // parseChpl() tells an empty list from a damaged one; here both mean that there are no chapters.
  if (chapters && chapters->empty()) return std::nullopt;
  return chapters;
}

}  // namespace tagprobe
