// The chapter list of an MP4 file: the Nero "chpl" atom in moov/udta, which
// the library does not read. Read from the stream, within strict bounds.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "common/media_info.h"

namespace TagLib {
class IOStream;
}

namespace tagprobe {

// The chapters of PAYLOAD, a chpl atom's bytes after its size and type: a
// version (0 or 1) and flags, 4 more bytes in version 1, a one-byte count,
// then for each a 64-bit start in 100-nanosecond units and a title of a
// one-byte length. Each chapter ends where the next starts, the last at
// TOTAL_MS (or its start, when that is later). Nothing when the payload is
// damaged: a count more than it holds, a title past its end, a version not
// known; an empty list for a count of 0.
std::optional<std::vector<Chapter>> parseChpl(std::string_view payload, std::int64_t totalMs);

// The chapters of the chpl atom in STREAM's moov/udta, as parseChpl() gives
// them; nothing when there is none, it holds none, or the atoms around it are
// damaged. Leaves STREAM's position anywhere.
std::optional<std::vector<Chapter>> readMp4Chapters(TagLib::IOStream& stream, std::int64_t totalMs);

}  // namespace tagprobe
