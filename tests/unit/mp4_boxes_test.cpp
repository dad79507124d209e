/*
 * Runs the MP4 readers over fixture files and over small files built in memory, and compares what
 * they report. be and box assemble bytes from the inside out, and walk hands them to checkMp4,
 * whose result is either nothing or one sentence of fault. The damage tests start from a fixture
 * that passes, or from boxes made by hand, and spoil one thing, so the sentence must name that
 * thing and its byte. Positions in the expected texts follow from the sizes box writes, so a
 * change to a built file changes its text too.
 */
#include "stream/mp4_boxes.h"

#include <gtest/gtest.h>

#include <string>

#include "support/damage.h"
#include "support/support.h"

namespace tagprobe {
namespace {

using testing_support::cutTo;
using testing_support::fixture;
using testing_support::readFile;
using testing_support::zeroed;

// Puts the highest byte first, the order MP4 uses for its numbers: be(100) gives the bytes 0, 0,
// 0, 100. Each cast keeps just the low 8 bits of the shifted value.
std::string be(std::uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
          static_cast<char>(value >> 8), static_cast<char>(value)};
}
// The size counts its own 8 header bytes, so box("ftyp", "M4A ") is 12 bytes long and whatever
// follows it starts at byte 12.
std::string box(const std::string& type, const std::string& body) {
  return be(static_cast<std::uint32_t>(8 + body.size())) + type + body;
}

Fault walk(const std::string& bytes) {
  MemorySource source(bytes);
  return checkMp4(source);
}

TEST(Mp4Boxes, TheFirstSoundTrackSaysWhatItsStreamIs) {
  const std::string aacBytes = readFile(fixture("base.m4a"));
  MemorySource aac(aacBytes);
  const std::optional<Mp4AudioTrack> mono = readMp4AudioTrack(aac);
  ASSERT_TRUE(mono);
  EXPECT_EQ(mono->entry, "mp4a");
  EXPECT_EQ(mono->objectType, 0x40U);
  EXPECT_EQ(mono->aacObjectType, 2U);  // AAC LC
  EXPECT_EQ(mono->aacChannelConfig, 1U);
  EXPECT_EQ(mono->entryChannels, 2U) << "the template value, whatever the stream holds";
  EXPECT_EQ(mono->timescale, 8000U);
  const std::string alacBytes = readFile(fixture("base-alac.m4a"));
  MemorySource alac(alacBytes);
  const std::optional<Mp4AudioTrack> lossless = readMp4AudioTrack(alac);
  ASSERT_TRUE(lossless);
  EXPECT_EQ(lossless->entry, "alac");
  EXPECT_TRUE(lossless->alacConfig);
  EXPECT_EQ(lossless->alacChannels, 1U);
  EXPECT_EQ(lossless->alacBitDepth, 16U);
  // Loose bounds: the samples must be a real amount of data, yet less than the file, which also
  // holds its boxes.
  EXPECT_GT(lossless->sampleBytes, 1000U);
  EXPECT_LT(lossless->sampleBytes, alacBytes.size());
  const std::string noTrack = box("ftyp", "M4A ") + box("moov", "");
  MemorySource none(noTrack);
  EXPECT_FALSE(readMp4AudioTrack(none));
}

TEST(Mp4Boxes, ChannelConfigurationsGiveTheirChannels) {
  const std::uint32_t expected[16] = {0, 1, 2, 3, 4, 5, 6, 8, 0, 0, 0, 7, 8, 24, 8, 0};
  for (std::uint32_t config = 0; config < 16; ++config) {
    EXPECT_EQ(aacConfigChannels(config), expected[config]) << config;
  }
  // A number beyond the table of 16 must give 0 channels, as the unassigned ones within it do.
  EXPECT_EQ(aacConfigChannels(99), 0U);
}

TEST(Mp4Boxes, EveryBoxAndEveryChunkMustLieInTheFile) {
  const std::string whole = readFile(fixture("base.m4a"));
  EXPECT_EQ(walk(whole), std::nullopt);
  EXPECT_EQ(walk(readFile(fixture("tagged.m4a"))), std::nullopt);
  EXPECT_EQ(walk(readFile(fixture("base-alac.m4a"))), std::nullopt);
  // The chunk offsets of the fixture, whose one chunk table is 'stco'.
  const std::size_t stco = whole.find("stco");
  ASSERT_NE(stco, std::string::npos);
  const std::size_t mdat = whole.find("mdat");
  ASSERT_NE(mdat, std::string::npos);
  std::string pastTheEnd = whole;
  // find gives the place of the type, so the first offset lies 12 bytes on, after the type, the
  // version and flags, and the count, 4 bytes each. The chunk now starts inside the file, 10 bytes
  // before its end, and runs out of it.
  pastTheEnd.replace(stco + 12, 4, be(static_cast<std::uint32_t>(whole.size() - 10)));
  const Fault chunk = walk(pastTheEnd);
  ASSERT_TRUE(chunk);
  // rfind with position 0 can match at the very start only, so this is a test of the prefix.
  EXPECT_EQ(chunk->rfind("it ends ", 0), 0U) << *chunk;
  EXPECT_NE(chunk->find("(the chunk of samples at byte " + std::to_string(whole.size() - 10) + ")"),
            std::string::npos)
      << *chunk;
  // The sizes explain the texts. A 'mdat' of size 100 at byte 12 would end at 112, but the file
  // has 12 + 8 + 10 = 30 bytes, so 82 are short. The 'moov' at byte 12 with size 16 ends at 28,
  // while its 'trak' at byte 20 ends at 36; the file is 36 bytes long, so it is the parent that is
  // overrun and not the file.
  const struct {
    const char* what;
    std::string bytes;
    Fault fault;
  } cases[] = {
      {"no moov", box("ftyp", "M4A ") + box("free", ""),
       "it has no 'moov' box, which says where its samples are"},
      {"a box past the end", box("ftyp", "M4A ") + be(100) + "mdat" + std::string(10, 'x'),
       "it ends 82 bytes short of what its stream says (the 'mdat' box at byte 12)"},
      {"a box without a name",
       box("ftyp", "M4A ") + box(std::string(4, '\0'), "x") + box("moov", ""),
       "the box at byte 12 is damaged: it has no name (its bytes may be zeroed)"},
      {"a size below its header", box("ftyp", "M4A ") + be(4) + "free",
       "the box at byte 12 is damaged: its size is impossible"},
      {"a child past its parent", box("ftyp", "M4A ") + be(16) + "moov" + box("trak", "xxxxxxxx"),
       "the 'trak' box at byte 20 is damaged: it runs past the end of the box it is in"},
  };
  for (const auto& c : cases) EXPECT_EQ(walk(c.bytes), c.fault) << c.what;
  std::string nested = box("mdia", "");
  // Each pass wraps what is there already, which leaves the 'mdia' beneath 20 'trak' boxes.
  for (int i = 0; i < 20; ++i) nested = box("trak", nested);
  const Fault deep = walk(box("moov", nested));
  ASSERT_TRUE(deep);
  EXPECT_NE(deep->find("boxes are nested too deep in it"), std::string::npos) << *deep;
  // The fixture's 'moov' comes after its samples: every cut ends inside it.
  for (const int percent : {10, 50, 90}) EXPECT_TRUE(walk(cutTo(whole, percent))) << percent;
}

// A track of samples of one size says how many in its 'stsz' header alone:
// billions of them cost no more to check than one.
TEST(Mp4Boxes, SamplesOfOneSizeAreCountedNotWalked) {
  // Adds the 4 bytes of version and flags that these table boxes carry before their fields.
  const auto full = [](const std::string& type, const std::string& body) {
    return box(type, std::string(4, '\0') + body);
  };
  // One chunk at offset 0 holds 0xffffffff samples of 1 byte each, so the stream claims the bytes
  // from 0 to 4294967295.
  const std::string stbl = box("stbl", full("stsz", be(1) + be(0xffffffffU)) +
                                           full("stsc", be(1) + be(1) + be(0xffffffffU) + be(1)) +
                                           full("stco", be(1) + be(0)));
  const std::string moov = box("moov", box("trak", box("mdia", box("minf", stbl))));
  const std::string file = box("ftyp", "M4A ") + moov + box("mdat", "x");
  const Fault fault = walk(file);
  ASSERT_TRUE(fault);
  // The file is 12 + 108 + 9 = 129 bytes long, so 4294967166 are short.
  EXPECT_EQ(*fault, "it ends " + std::to_string(0xffffffffULL - file.size()) +
                        " bytes short of what its stream says (the chunk of samples at byte 0)");
}

TEST(Mp4Boxes, AnAacSampleWipedToZerosIsFound) {
  const std::string whole = readFile(fixture("base.m4a"));
  const std::size_t mdat = whole.find("mdat");
  ASSERT_NE(mdat, std::string::npos);
  // The first samples lie just after the 'mdat' header.
  const Fault fault = walk(zeroed(whole, mdat + 4, 1024));
  ASSERT_TRUE(fault);
  EXPECT_NE(fault->find("bytes are all zeros (they were wiped)"), std::string::npos) << *fault;
}

}  // namespace
}  // namespace tagprobe
