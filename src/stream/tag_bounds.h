// Where the tags that formats without a container of their own carry around
// their stream (ID3v2 before it; APEv2 and ID3v1 after it) leave the stream.
#pragma once

#include <cstdint>

#include "stream/byte_source.h"

namespace tagprobe {

// Where the stream starts in SOURCE after the ID3v2 tags at AT, if any:
// AT itself when there is none. Never past the end.
std::uint64_t afterId3v2(ByteSource& source, std::uint64_t at);

// Where the stream ends in SOURCE before the APEv2 and ID3v1 tags that end
// it, if any: the size when there are none.
std::uint64_t beforeTrailingTags(ByteSource& source);

}  // namespace tagprobe
