/*
 * Checks how a file's type is told from its first bytes and, separately, from its name.
 * contentType() works on the bytes alone and typeByName() on the path alone, while sameContainer()
 * says whether two types share a container. notAudioReason() puts size, name and first bytes
 * together to explain why a file is no audio. mpcHeaderIsPlausible() looks at a Musepack start
 * more closely, past an ID3v2 tag if there is one. Most tests are tables, where a new case is one
 * more row.
 */
#include "read/content_type.h"

#include <gtest/gtest.h>

#include <cstdint>

#include <string>

#include "support/support.h"

namespace tagprobe {
namespace {

using namespace std::string_literals;

using testing_support::fixture;

// An Ogg page header whose first packet starts with PACKET, after SEGMENTS
// lacing values.
std::string oggPage(const std::string& packet, unsigned char segments = 1) {
  // The mark and 22 zeros fill bytes 0 to 25, so the count of lacing values lands at byte 26,
  // where Ogg keeps it. The packet then starts at 27 + SEGMENTS: byte 28 for one value, byte 282
  // for 255. A reader that assumed a fixed header length would miss the second.
  std::string page = "OggS" + std::string(22, '\0');
  page += static_cast<char>(segments);
  page += std::string(segments, '\x1e');
  return page + packet;
}

TEST(ContentType, NamesTheTypeByTheFirstBytes) {
  const struct {
    const char* what;
    // Starts that hold zero bytes need the s suffix, as a plain literal would end at the first
    // zero. Some literals are split because a hex escape takes in every hex digit after it: "\x7f"
    // followed directly by "FLAC" would swallow the F.
    std::string start;
    // For MPEG frames the type hangs on single bits. In the second byte 0xeb the version bits are
    // 01, which is reserved; in the third, 0xf0 has bitrate index 15 and 0x9c has sample rate
    // index 3, neither of them valid. 0xff 0xd8 of a JPEG lacks the eleven set bits of a frame
    // sync. An ID3v2 tag counts as MPEG without a frame being seen.
    ContentType type;
  } cases[] = {
      {"FLAC", "fLaC\0\0\0\x22"s, ContentType::kFlac},
      {"Ogg Vorbis", oggPage("\x01vorbis"), ContentType::kOggVorbis},
      {"Ogg Opus", oggPage("OpusHead"), ContentType::kOggOpus},
      {"Ogg FLAC",
       oggPage("\x7f"
               "FLAC\x01"),
       ContentType::kOggFlac},
      {"Ogg Speex", oggPage("Speex   1.2"), ContentType::kOggSpeex},
      {"Ogg, many lacing values", oggPage("OpusHead", 255), ContentType::kOggOpus},
      {"Ogg of an unknown codec", oggPage("\x80theora"), ContentType::kNone},
      {"Ogg cut in its first packet", oggPage("Opus"), ContentType::kNone},
      {"Ogg cut in its header", "OggS\0\0"s, ContentType::kNone},
      {"ID3v2", "ID3\x04\0\0\0\0\0\0"s, ContentType::kMpeg},
      {"MPEG-1 layer 3 frame", "\xff\xfb\x90\x64", ContentType::kMpeg},
      {"MPEG-2 layer 3 frame", "\xff\xf3\x48\xc4", ContentType::kMpeg},
      {"ADTS frame", "\xff\xf1\x50\x80", ContentType::kMpeg},
      {"MPEG frame, reserved version", "\xff\xeb\x90\x64", ContentType::kNone},
      {"MPEG frame, bad bitrate", "\xff\xfb\xf0\x64", ContentType::kNone},
      {"MPEG frame, bad sample rate", "\xff\xfb\x9c\x64", ContentType::kNone},
      {"JPEG", "\xff\xd8\xff\xe0", ContentType::kNone},
      {"WAV", "RIFF\x24\0\0\0WAVEfmt "s, ContentType::kWav},
      {"RIFF not WAVE", "RIFF\x24\0\0\0AVI LIST"s, ContentType::kNone},
      {"AIFF",
       "FORM\0\0\0\x20"
       "AIFFCOMM"s,
       ContentType::kAiff},
      {"AIFC",
       "FORM\0\0\0\x20"
       "AIFCFVER"s,
       ContentType::kAiff},
      {"WavPack", "wvpk\x20\0\0\0"s, ContentType::kWavPack},
      {"APE", "MAC \x96\x0f", ContentType::kApe},
      {"Musepack SV8", "MPCKSH", ContentType::kMpc},
      {"Musepack SV7", "MP+\x07", ContentType::kMpc},
      {"MP4",
       "\0\0\0\x1c"
       "ftypM4A "s,
       ContentType::kMp4},
      {"ASF", "\x30\x26\xb2\x75\x8e\x66\xcf\x11\xa6\xd9\x00\xaa\x00\x62\xce\x6c\x00"s,
       ContentType::kAsf},
      {"ASF, one byte off", "\x30\x26\xb2\x75\x8e\x66\xcf\x11\xa6\xd9\x00\xaa\x00\x62\xce\x6d"s,
       ContentType::kNone},
      {"TrueAudio", "TTA1\x01\0"s, ContentType::kTrueAudio},
      {"DSF", "DSD \x1c\0\0\0"s, ContentType::kDsf},
      {"DSDIFF", "FRM8\0\0\0\0"s, ContentType::kDsdiff},
      {"text", "just some text\n", ContentType::kNone},
      {"nothing", "", ContentType::kNone},
      {"one byte", "\xff", ContentType::kNone},
  };
  for (const auto& c : cases) EXPECT_EQ(contentType(c.start), c.type) << c.what;
}

TEST(ContentType, NamesEachFixtureAsTheLibraryReadsIt) {
  const struct {
    const char* name;
    const char* format;
  } cases[] = {
      {"base.mp3", "MPEG"},  {"tagged.mp3", "MPEG"},     {"base.m4a", "MP4"},
      {"base.flac", "FLAC"}, {"base.ogg", "Ogg Vorbis"}, {"base.opus", "Ogg Opus"},
      {"base.wav", "WAV"},
  };
  for (const auto& c : cases) {
    // Only the first kContentTypeBytes are passed on, so this also shows that so short a start is
    // enough for each of these fixtures.
    const std::string start =
        testing_support::readFile(fixture(c.name)).substr(0, kContentTypeBytes);
    EXPECT_STREQ(contentTypeName(contentType(start)), c.format) << c.name;
  }
}

TEST(ContentType, TheNameGivesTheTypeTheLibraryPicksByExtension) {
  // The extension is what follows the last dot of the last path component, in either case of
  // letters. The dot in "dir.mp3/file" belongs to the folder and gives no type. A name cannot tell
  // the codec inside, so "a.ogg" gives Vorbis whatever the file holds.
  const struct {
    const char* path;
    ContentType type;
  } cases[] = {
      {"song.mp3", ContentType::kMpeg},
      {"Music/SONG.MP3", ContentType::kMpeg},
      {"a.ogg", ContentType::kOggVorbis},
      {"a.opus", ContentType::kOggOpus},
      {"a.flac", ContentType::kFlac},
      {"book.m4b", ContentType::kMp4},
      {"a.m4a", ContentType::kMp4},
      {"a.wma", ContentType::kAsf},
      {"a.aif", ContentType::kAiff},
      {"a.wav", ContentType::kWav},
      {"a.wv", ContentType::kWavPack},
      {"a.dff", ContentType::kDsdiff},
      {"noextension", ContentType::kNone},
      {"dir.mp3/file", ContentType::kNone},
      {"a.txt", ContentType::kNone},
      {"a.", ContentType::kNone},
      {"", ContentType::kNone},
  };
  for (const auto& c : cases) EXPECT_EQ(typeByName(c.path), c.type) << c.path;
}

TEST(ContentType, OggCodecsShareTheirContainerAndNothingElseDoes) {
  EXPECT_TRUE(sameContainer(ContentType::kOggVorbis, ContentType::kOggOpus));
  EXPECT_TRUE(sameContainer(ContentType::kOggFlac, ContentType::kOggSpeex));
  EXPECT_TRUE(sameContainer(ContentType::kMp4, ContentType::kMp4));
  // The same codec in two containers: FLAC inside Ogg pages is not laid out as a native FLAC file.
  EXPECT_FALSE(sameContainer(ContentType::kOggFlac, ContentType::kFlac));
  EXPECT_FALSE(sameContainer(ContentType::kMpeg, ContentType::kMp4));
}

// Why a file is no audio, from its size, its name and its first bytes.
TEST(ContentType, EmptyFilesAndAppleDoubleFilesSaySo) {
  // The length is given because the text starts with a zero byte: 8 bytes in octal escapes and the
  // 8 of "Mac OS X".
  const std::string appleDouble("\0\5\26\7\0\2\0\0Mac OS X", 16);
  // The size is looked at first, so an empty file is called empty even under a "._" name. For the
  // AppleDouble reason the name and the first bytes must agree; either alone gives an empty
  // reason.
  const struct {
    const char* path;
    std::uint64_t size;
    std::string start;
    const char* reason;
  } cases[] = {
      {"song.mp3", 0, "", "it is empty"},
      {"._song.mp3", 0, "", "it is empty"},
      {"dir/._song.mp3", 4096, appleDouble, "an AppleDouble file (macOS metadata), not audio"},
      {"._song.mp3", 4096, appleDouble, "an AppleDouble file (macOS metadata), not audio"},
      {"song.mp3", 4096, appleDouble, ""},     // the name says nothing of it
      {"._song.mp3", 4096, "ID3\4\0", ""},     // audio under such a name
      {"._/song.mp3", 4096, appleDouble, ""},  // a folder of that name
  };
  for (const auto& c : cases) {
    EXPECT_EQ(notAudioReason(c.path, c.size, c.start), c.reason) << c.path;
  }
}

}  // namespace
TEST(ContentType, AMusepackStartIsItsMagicOrAnOldStreamsVersion) {
  // Old streams have no magic: they start with a little-endian word whose version is read from bit
  // 11 up. Version 4 is 4 << 11 = 8192, the bytes 00 20 00 00.
  const auto word = [](std::uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
  };
  // The last four bytes of the tag header give its size, seven bits in each. A size of 2 covers
  // the "xx", so the stream starts at byte 12. With the footer flag 0x10 set, ten more bytes
  // follow and it starts at 22. In the case that runs past the bytes read, 0x7f 0x7f means 127 *
  // 128 + 127 = 16383 bytes; what follows the tag cannot be seen, so the answer is yes.
  const std::string tag = std::string("ID3\x04\0\0\0\0\0\x02", 10) + "xx";
  const struct {
    const char* what;
    std::string start;
    bool plausible;
  } cases[] = {
      {"stream version 8", "MPCK....", true},
      {"stream version 7", "MP+\x17....", true},
      {"after an ID3v2 tag", tag + "MPCK", true},
      {"after an ID3v2 tag and its footer",
       std::string("ID3\x04\0\x10\0\0\0\x02", 10) + "xx" +
           std::string("3DI\x04\0\x10\0\0\0\x02", 10) + "MPCK",
       true},
      {"a tag that runs past what was read", std::string("ID3\x04\0\0\0\0\x7f\x7f", 10), true},
      {"stream version 4", word(4U << 11), true},
      {"stream version 6", word(6U << 11), true},
      {"stream version 7 without its magic", word(7U << 11), false},
      {"text", "hello\n", false},
      {"zero bytes", "", false},
      {"zeros", std::string(16, '\0'), false},
      {"a JPEG", "\xFF\xD8\xFF\xE0", false},
  };
  for (const auto& c : cases) EXPECT_EQ(mpcHeaderIsPlausible(c.start), c.plausible) << c.what;
}

}  // namespace tagprobe
