// Files made to break a metadata reader, built in memory at test time.
#pragma once

#include <cstddef>
#include <random>
#include <string>
#include <vector>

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

// The media fixtures every damaged copy is made from.
inline constexpr const char* kMediaFixtures[] = {
    "base.m4a", "tagged.m4a", "base.mp3", "tagged.mp3", "base.flac", "base.ogg", "base.opus",
    "base.wav", "base.aiff",  "base.wv",  "base.tta",   "base.oga",  "base.spx", "base-alac.m4a"};

// The extensions damaged files are named with: those the library picks a
// parser by, and "bin", which it knows by the content alone. The fuzzer reads
// its input's first byte as an index into this list, so new ones go at the end.
inline constexpr const char* kMediaExtensions[] = {
    "m4a", "mp3", "flac", "ogg", "opus", "wav", "aiff", "mp4", "m4b", "oga", "spx", "wv",
    "ape", "mpc", "asf",  "wma", "tta",  "aif", "mod",  "s3m", "it",  "xm",  "3g2", "bin"};

// The index of EXTENSION in kMediaExtensions, or -1.
int mediaExtensionIndex(const std::string& extension);

struct DamagedFile {
  std::string name;
  std::string bytes;
};

// COUNT damaged copies of ORIGINAL, the bytes of the file NAME: the even ones
// cut short at offsets spread evenly from 0 to near the end, the odd ones with
// 1 to 24 bytes overwritten at random. Every third copy is named with an
// extension drawn from kMediaExtensions instead of NAME's own, so that a
// parser meets another's files. Named NAME.I.EXTENSION.
std::vector<DamagedFile> damagedCopies(const std::string& name, const std::string& original,
                                       int count, std::mt19937& random);

}  // namespace testing_support
