/*
 * Runs the checks that find damage in WavPack, True Audio and Monkey's Audio streams over bytes
 * held in memory. Each check reads a MemorySource and gives back a Fault: empty for a whole
 * stream, otherwise the text that says what is wrong and where. The WavPack and TTA tests read a
 * fixture and damage copies of it, while the Monkey's Audio streams are built from nothing by
 * ape(). The expected texts are part of what is tested, so a change of wording in the checks shows
 * here.
 */
#include "stream/block_check.h"

#include <gtest/gtest.h>

#include <string>

#include "support/damage.h"
#include "support/support.h"

namespace tagprobe {
namespace {

using testing_support::cutTo;
using testing_support::fixture;
using testing_support::flipped;
using testing_support::readFile;
using testing_support::zeroed;

// Lowest byte first, whatever the order of the machine: le(52) is the byte 0x34 and three zeros.
// Each cast keeps only the low eight bits of what was shifted down.
std::string le(std::uint32_t value) {
  return {static_cast<char>(value), static_cast<char>(value >> 8), static_cast<char>(value >> 16),
          static_cast<char>(value >> 24)};
}

TEST(BlockCheck, WavPackBlocksMustEachBeWholeAndFollowOneAnother) {
  const std::string whole = readFile(fixture("base.wv"));
  MemorySource wholeSource(whole);
  EXPECT_EQ(checkWavPack(wholeSource), std::nullopt);
  // A block's size field, at byte 4, leaves out the first 8 bytes of the block, so adding them
  // gives the offset of the second block. Size bytes 0x18 0x01 0x00 would give 8 + 280 = 288. Only
  // the low three bytes of the field are read, enough for a block under 16 MiB. The inner casts
  // keep a byte above 0x7f from turning negative.
  const std::uint32_t firstBlock =
      8 + static_cast<std::uint32_t>(static_cast<unsigned char>(whole[4]) |
                                     static_cast<unsigned char>(whole[5]) << 8 |
                                     static_cast<unsigned char>(whole[6]) << 16);
  for (const int percent : {10, 50, 90}) {
    const std::string cut = cutTo(whole, percent);
    MemorySource source(cut);
    const Fault fault = checkWavPack(source);
    ASSERT_TRUE(fault) << percent;
    // Only the middle of the text is compared, since the bytes missing before it and the offset
    // after it change with the cut.
    EXPECT_NE(fault->find("bytes short of what its stream says (the WavPack block at byte"),
              std::string::npos)
        << *fault;
  }
  // A fixture of a single block has no second one to damage, and the steps below would be skipped
  // without failing.
  if (firstBlock < whole.size()) {
    const std::string broken = zeroed(whole, firstBlock, 4);
    MemorySource source(broken);
    EXPECT_EQ(checkWavPack(source), "no WavPack block starts at byte " +
                                        std::to_string(firstBlock) +
                                        ", where the one before it ends");
    // Cut where a block starts: every block left is whole, the samples short.
    const std::string first = whole.substr(0, firstBlock);
    MemorySource firstOnly(first);
    const Fault fault = checkWavPack(firstOnly);
    ASSERT_TRUE(fault);
    // Finding the text from position 0 only is a test of how it starts. The number of samples held
    // depends on how the fixture was split into blocks, so it is left open.
    EXPECT_EQ(fault->rfind("its stream says 4000 samples and it holds ", 0), 0U) << *fault;
  }
}

TEST(BlockCheck, TtaFramesCarryTheirChecksums) {
  const std::string whole = readFile(fixture("base.tta"));
  MemorySource wholeSource(whole);
  EXPECT_EQ(checkTrueAudio(wholeSource), std::nullopt);
  // The header takes bytes 0 to 21 and the seek table starts at 22, so byte 12 falls in the one
  // and byte 23 in the other. The third flip needs the fixture's last 100 bytes to start inside a
  // frame.
  const struct {
    const char* what;
    std::string bytes;
    const char* starts;
  } cases[] = {
      {"its header flipped", flipped(whole, 12), "the TTA header at byte 0 is damaged"},
      {"its seek table flipped", flipped(whole, 23), "the TTA seek table at byte 22 is damaged"},
      {"a frame flipped", flipped(whole, whole.size() - 100), "the TTA frame at byte "},
      {"cut", cutTo(whole, 50), "it ends "},
      {"not TTA", "TTA2" + whole.substr(4), "no TTA header starts at byte 0"},
  };
  for (const auto& c : cases) {
    MemorySource source(c.bytes);
    const Fault fault = checkTrueAudio(source);
    ASSERT_TRUE(fault) << c.what;
    EXPECT_EQ(fault->rfind(c.starts, 0), 0U) << c.what << ": " << *fault;
  }
}

TEST(BlockCheck, CrcIsTheOneZlibComputes) {
  const std::string text = "123456789";
  // 0xcbf43926 is the published check value of CRC-32 for these nine digits.
  EXPECT_EQ(crc32(0, reinterpret_cast<const unsigned char*>(text.data()), text.size()),
            0xcbf43926U);
}

// A Monkey's Audio file of version 3.99: its descriptor and header, a seek
// table of FRAMES entries, then FRAME_DATA bytes of frames, of which HELD are
// there.
std::string ape(std::uint32_t frames, std::uint32_t frameData, std::uint32_t held) {
  // The pieces add up to the 52 bytes that the descriptor gives as its own length: 4 + 4, seven
  // numbers of 4, and 16 zeros. A field added here must change le(52) and the offsets below too.
  std::string descriptor = "MAC " + std::string("\x9e\x0f\0\0", 4) + le(52) + le(24) +
                           le(frames * 4) + le(0) + le(frameData) + le(0) + le(0) +
                           std::string(16, '\0');
  std::string header = std::string(4, '\0') + le(73728) + le(100) + le(frames) +
                       std::string("\x10\0\x01\0", 4) + le(44100);
  std::string table;
  // Offsets count from the start of the file, and frames lie 10 bytes apart. Three frames start at
  // 52 + 24 + 12 = 88, at 98 and at 108. With 15 bytes of frame data the stream ends at 103, which
  // leaves frame 2 outside it.
  for (std::uint32_t i = 0; i < frames; ++i) table += le(52 + 24 + frames * 4 + i * 10);
  return descriptor + header + table + std::string(held, 'a');
}

TEST(BlockCheck, MonkeysAudioIsAsLongAsItsDescriptorSays) {
  const struct {
    const char* what;
    std::string bytes;
    Fault fault;
  } cases[] = {
      {"whole", ape(3, 30, 30), std::nullopt},
      {"cut", ape(3, 30, 10),
       "it ends 20 bytes short of what its stream says (the Monkey's Audio stream at byte 0)"},
      {"a frame past its end", ape(3, 15, 15),
       "the Monkey's Audio seek table at byte 76 is damaged: frame 2 lies outside the stream"},
  };
  for (const auto& c : cases) {
    MemorySource source(c.bytes);
    EXPECT_EQ(checkApe(source), c.fault) << c.what;
  }
}

}  // namespace
}  // namespace tagprobe
