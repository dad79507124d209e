// Files made to break a metadata reader, built in memory at test time.
#pragma once

#include <cstddef>
#include <string>

namespace testing_support {

// An MP4 file: an "ftyp" atom, then DEPTH "moov" atoms each nested in the one
// before. Parsing it recursively exhausts the stack.
std::string nestedMoovAtoms(int depth);

// An MP3 whose ID3v2.4 tag holds DEPTH chapter ("CHAP") frames each embedded
// in the one before, followed by the frames of MPEG_TAIL.
std::string nestedChapterFrames(int depth, const std::string& mpegTail = "");

// An MP3 whose ID3v2.4 title frame is zlib-compressed and inflates to about
// 5 GiB of zeros, from about 5 MB on disk.
std::string decompressionBomb(const std::string& mpegTail = "");

// An MP3 whose ID3v2.4 tag of about TAG_BYTES holds nothing but tiny artist
// frames, millions of them, followed by the frames of MPEG_TAIL. The library
// runs out of memory on it and keeps what it had taken.
std::string manySmallFrames(std::size_t tagBytes, const std::string& mpegTail = "");

}  // namespace testing_support
