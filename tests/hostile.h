// Files made to break a metadata reader, built in memory at test time.
#pragma once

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

}  // namespace testing_support
