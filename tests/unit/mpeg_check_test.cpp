#include "stream/mpeg_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/damage.h"
#include "support/support.h"

namespace tagprobe {
namespace {

using testing_support::cutTo;
using testing_support::fixture;
using testing_support::readFile;
using testing_support::zeroed;

Fault walk(const std::string& bytes) {
  MemorySource source(bytes);
  return checkMpeg(source).fault;
}

// The offsets at which the frames of BYTES (no tag before them) start.
std::vector<std::size_t> frameStarts(const std::string& bytes, std::size_t from) {
  std::vector<std::size_t> starts;
  MpegHeader header;
  for (std::size_t at = from; at + 4 <= bytes.size(); at += header.length) {
    if (!parseMpegHeader(reinterpret_cast<const unsigned char*>(bytes.data()) + at, header)) break;
    starts.push_back(at);
  }
  return starts;
}

TEST(MpegCheck, WholeStreamsPass) {
  for (const char* name : {"base.mp3", "tagged.mp3"}) {
    EXPECT_EQ(walk(readFile(fixture(name))), std::nullopt) << name;
  }
}

TEST(MpegCheck, AFileCutShortEndsShortOfItsLastFrame) {
  const std::string whole = readFile(fixture("base.mp3"));
  const std::vector<std::size_t> starts = frameStarts(whole, 0);
  ASSERT_GE(starts.size(), 8U);
  for (const int percent : {10, 50, 90}) {
    const std::string cut = cutTo(whole, percent);
    // The frame the cut falls in, and how much of it is gone.
    std::size_t last = 0;
    for (const std::size_t start : starts) {
      if (start < cut.size()) last = start;
    }
    const std::size_t next = last == starts.back()
                                 ? whole.size()
                                 : *std::upper_bound(starts.begin(), starts.end(), last);
    EXPECT_EQ(walk(cut), "it ends " + std::to_string(next - cut.size()) +
                             " bytes short of what its stream says (the MPEG frame at byte " +
                             std::to_string(last) + ")")
        << percent;
  }
}

TEST(MpegCheck, ZeroedBytesWhereAFrameShouldStartAreFound) {
  const std::string whole = readFile(fixture("base.mp3"));
  const std::vector<std::size_t> starts = frameStarts(whole, 0);
  const std::size_t middle = starts[starts.size() / 2];
  EXPECT_EQ(
      walk(zeroed(whole, middle, 8)),
      "no MPEG frame starts at byte " + std::to_string(middle) + ", where the one before it ends");
  // After the last frame, bytes of a tag of a kind not known here play and
  // pass; zeros where frames should be do not.
  EXPECT_EQ(walk(whole + "LYRICSBEGIN some words LYRICS200"), std::nullopt);
  EXPECT_EQ(walk(whole + std::string(100, '\0')), std::nullopt) << "padding";
  EXPECT_EQ(walk(whole + std::string(4096, '\0')), "no MPEG frame starts at byte " +
                                                       std::to_string(whole.size()) +
                                                       ", where the one before it ends");
  // Junk before the first frame plays, and is passed over.
  EXPECT_EQ(walk(std::string(100, '\0') + whole), std::nullopt);
  EXPECT_EQ(walk(std::string(70 * 1024, '\0') + whole),
            "no MPEG frame in its first 64 KiB after byte 0");
}

TEST(MpegCheck, AStreamThatHoldsFewerFramesThanItsXingHeaderSaysFails) {
  const std::string whole = readFile(fixture("tagged.mp3"));
  // After its ID3v2 tag: the Xing frame, then the rest.
  const std::size_t tag = 10 + ((whole[6] & 0x7f) << 21 | (whole[7] & 0x7f) << 14 |
                                (whole[8] & 0x7f) << 7 | (whole[9] & 0x7f));
  const std::vector<std::size_t> starts = frameStarts(whole, tag);
  ASSERT_GT(starts.size(), 5U);
  MemorySource source(whole);
  const MpegWalk full = checkMpeg(source);
  ASSERT_EQ(full.fault, std::nullopt);
  // Cut at a frame's start: every frame left is whole, and three are gone.
  const std::string cut = whole.substr(0, starts[starts.size() - 3]);
  // Writers differ on whether the header counts its own frame.
  const Fault fault = walk(cut);
  ASSERT_TRUE(fault);
  EXPECT_EQ(fault->rfind("its stream says ", 0), 0U) << *fault;
  const std::string holds = " frames and it holds " + std::to_string(full.frames - 3);
  EXPECT_EQ(fault->substr(fault->size() - holds.size()), holds) << *fault;
  EXPECT_EQ(mpegBitrateModeAt(source, tag), 1) << "ffmpeg writes an Info header at a constant rate";
}

TEST(MpegCheck, HeadersGiveTheirFrameLengths) {
  const struct {
    unsigned char bytes[4];
    bool valid;
    std::size_t length;
  } cases[] = {
      {{0xff, 0xfb, 0x90, 0x64}, true, 417},  // MPEG-1 Layer III, 128 kb/s, 44.1 kHz
      {{0xff, 0xfb, 0x92, 0x64}, true, 418},  // padded
      {{0xff, 0xe3, 0x18, 0xc4}, true, 72},   // MPEG-2.5 Layer III, 8 kb/s, 8 kHz
      {{0xff, 0xf3, 0x14, 0xc4}, true, 24},   // MPEG-2 Layer III, 8 kb/s, 24 kHz
      {{0xff, 0xfd, 0x90, 0x64}, true, 522},  // MPEG-1 Layer II, 160 kb/s
      {{0xff, 0xfb, 0xf0, 0x64}, false, 0},   // bitrate index 15
      {{0xff, 0xfb, 0x00, 0x64}, false, 0},   // free format: no length
      {{0xff, 0xfb, 0x9c, 0x64}, false, 0},   // sample rate index 3
      {{0xff, 0xeb, 0x90, 0x64}, false, 0},   // version 01 is reserved
      {{0xff, 0xf9, 0x90, 0x64}, false, 0},   // layer 00 is reserved
  };
  for (const auto& c : cases) {
    MpegHeader header;
    EXPECT_EQ(parseMpegHeader(c.bytes, header), c.valid)
        << int(c.bytes[1]) << " " << int(c.bytes[2]);
    if (c.valid) {
      EXPECT_EQ(header.length, c.length) << int(c.bytes[2]);
    }
  }
}

}  // namespace
}  // namespace tagprobe
