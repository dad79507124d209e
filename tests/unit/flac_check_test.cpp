#include "stream/flac_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/damage.h"
#include "support/support.h"

namespace tagprobe {
namespace {

using testing_support::cutTo;
using testing_support::fixture;
using testing_support::flipped;
using testing_support::readFile;
using testing_support::zeroed;

Fault walk(const std::string& bytes) {
  MemorySource source(bytes);
  return checkFlac(source);
}

// Where the frames of BYTES start: each header whose CRC-8 matches and that
// is numbered as the next.
std::vector<std::size_t> frameStarts(const std::string& bytes) {
  std::vector<std::size_t> starts;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  for (std::size_t at = 4; at + 16 <= bytes.size(); ++at) {
    FlacFrameHeader header;
    if (parseFlacFrameHeader(p + at, 16, header) && header.number == starts.size()) {
      starts.push_back(at);
    }
  }
  return starts;
}

TEST(FlacCheck, AWholeStreamPasses) {
  EXPECT_EQ(walk(readFile(fixture("base.flac"))), std::nullopt);
}

TEST(FlacCheck, CutsDamageAndMissingFramesAreEachNamed) {
  const std::string whole = readFile(fixture("base.flac"));
  const std::vector<std::size_t> starts = frameStarts(whole);
  ASSERT_GE(starts.size(), 4U);
  const std::size_t second = starts[1];
  const std::size_t third = starts[2];
  const std::string last = std::to_string(starts.back());
  const struct {
    const char* what;
    std::string bytes;
    std::string fault;
  } cases[] = {
      {"cut inside its metadata", whole.substr(0, 30),
       "it ends 12 bytes short of what its stream says (the FLAC metadata block at byte 4)"},
      {"cut inside its last frame", whole.substr(0, whole.size() - 10),
       "the last FLAC frame at byte " + last +
           " is damaged: its checksum does not match (it may end short)"},
      {"a byte flipped inside a frame", flipped(whole, second + 40),
       "the FLAC frame at byte " + std::to_string(second) +
           " is damaged: its checksum does not match"},
      {"a frame's start zeroed", zeroed(whole, second, 8),
       "the FLAC frame at byte " + std::to_string(starts[0]) +
           " is damaged: its checksum does not match"},
      // Zeros keep the CRC as it was: a frame wiped whole reads as the end
      // of the one before it, and the next one's number tells.
      {"a frame zeroed whole", zeroed(whole, second, third - second),
       "the FLAC frame at byte " + std::to_string(third) +
           " is damaged: it is numbered 2 where 1 is due (frames before it are missing or wiped)"},
      {"a frame left out", whole.substr(0, second) + whole.substr(third),
       "the FLAC frame at byte " + std::to_string(second) +
           " is damaged: it is numbered 2 where 1 is due (frames before it are missing or wiped)"},
      {"no marker", "fLaX" + whole.substr(4),
       "no FLAC stream starts at byte 0, where the one before it ends"},
  };
  for (const auto& c : cases) EXPECT_EQ(walk(c.bytes), c.fault) << c.what;
}

TEST(FlacCheck, AStreamCutBetweenFramesHoldsFewerSamplesThanItsStreamInfoSays) {
  const std::string whole = readFile(fixture("base.flac"));
  const std::vector<std::size_t> starts = frameStarts(whole);
  // The fixture: half a second at 8 kHz, in frames of 576 samples but the last.
  const std::string cut = whole.substr(0, starts[starts.size() - 1]);
  EXPECT_EQ(walk(cut), "its stream says 4000 samples and it holds " +
                           std::to_string(576 * (starts.size() - 1)));
  // The fixture is mostly padding: a cut at 10 % or 50 % ends in it.
  for (const int percent : {10, 50, 90}) {
    const Fault fault = walk(cutTo(whole, percent));
    ASSERT_TRUE(fault) << percent;
    EXPECT_NE(fault->find(percent == 90 ? "FLAC frame at byte" : "FLAC metadata block at byte"),
              std::string::npos)
        << *fault;
  }
}

}  // namespace
}  // namespace tagprobe
