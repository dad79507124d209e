/*
 * Builds small WAV and AIFF files byte by byte and compares the fault that checkWav and checkAiff
 * return for each, where no value means none was found. The builders take the sizes or frames
 * claimed apart from the bytes really held, so the two can disagree. Each test then cuts a real
 * fixture short, which must give a fault at every length tried.
 */
#include "stream/riff_check.h"

#include <gtest/gtest.h>

#include <string>

#include "support/damage.h"
#include "support/support.h"

namespace tagprobe {
namespace {

using testing_support::cutTo;
using testing_support::fixture;
using testing_support::readFile;

// Little-endian, as RIFF sizes are: 136 becomes the byte 0x88 and three zero bytes. Each cast
// keeps just the low eight bits of its shift.
std::string le(std::uint32_t value) {
  return {static_cast<char>(value), static_cast<char>(value >> 8), static_cast<char>(value >> 16),
          static_cast<char>(value >> 24)};
}
std::string be(std::uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
          static_cast<char>(value >> 8), static_cast<char>(value)};
}

// A 16-bit mono WAV whose chunk sizes say RIFF and DATA bytes, holding HELD
// bytes of samples.
std::string wav(std::uint32_t riff, std::uint32_t data, std::size_t held) {
  // The data chunk starts at byte 36 and its samples at 44. The RIFF size leaves out the first 8
  // bytes, so a whole file says 36 + data. The lengths given to std::string keep the zero bytes,
  // at which a plain literal would end.
  return "RIFF" + le(riff) + "WAVEfmt " + le(16) + std::string("\1\0\1\0", 4) + le(8000) +
         le(16000) + std::string("\2\0\20\0", 4) + "data" + le(data) + std::string(held, '\0');
}

TEST(RiffCheck, WavChunksMustLieInTheFileAndHoldWholeFrames) {
  const std::string fixtureWav = readFile(fixture("base.wav"));
  // wav(36 + 100, 100, 60) is 104 bytes long but claims 8 + 136 = 144, hence 40 short. With the
  // RIFF size lowered to 96 the outer chunk fits, and the data chunk is the one that misses the
  // same 40 bytes.
  const struct {
    const char* what;
    std::string bytes;
    Fault fault;
  } cases[] = {
      {"the fixture", fixtureWav, std::nullopt},
      {"whole", wav(36 + 100, 100, 100), std::nullopt},
      {"written to a pipe: sizes unknown", wav(0xffffffffU, 0xffffffffU, 100), std::nullopt},
      {"cut", wav(36 + 100, 100, 60),
       "it ends 40 bytes short of what its stream says (the 'RIFF' chunk at byte 0)"},
      {"a data chunk past the file, the RIFF size right", wav(36 + 60, 100, 60),
       "it ends 40 bytes short of what its stream says (the 'data' chunk at byte 36)"},
      {"half a frame", wav(36 + 99, 99, 99),
       "the 'data' chunk at byte 36 is damaged: it holds 99 bytes, not a whole number of 2-byte "
       "frames"},
      {"no data chunk", wav(36, 0, 0).substr(0, 36), "it has no 'data' chunk"},
      {"no RIFF header", "RIFX" + fixtureWav.substr(4),
       "no RIFF WAVE header starts at byte 0, where the one before it ends"},
  };
  for (const auto& c : cases) {
    std::string bytes = c.bytes;
    // The 36 bytes left are 28 after the first 8. With its old size of 36 the file would be 8
    // bytes short, not merely without a data chunk.
    if (std::string(c.what) == "no data chunk") bytes.replace(4, 4, le(28));
    MemorySource source(bytes);
    EXPECT_EQ(checkWav(source), c.fault) << c.what;
  }
  for (const int percent : {10, 50, 90}) {
    const std::string cut = cutTo(fixtureWav, percent);
    MemorySource source(cut);
    EXPECT_EQ(checkWav(source),
              "it ends " + std::to_string(fixtureWav.size() - cut.size()) +
                  " bytes short of what its stream says (the 'RIFF' chunk at byte 0)")
        << percent;
  }
}

// An AIFF of FRAMES 16-bit mono frames that holds HELD bytes of samples.
std::string aiff(std::uint32_t frames, std::uint32_t held) {
  // COMM holds 2 + 4 + 2 + 10 = 18 bytes, 26 with its own header. After the 12 bytes that open the
  // file, that puts SSND at byte 38.
  const std::string comm = "COMM" + be(18) + std::string("\0\1", 2) + be(frames) +
                           std::string("\0\20", 2) + std::string("\x40\x0b\xfa\0\0\0\0\0\0\0", 10);
  // Eight bytes of offset and block size come before the samples and count in the chunk's size.
  const std::string ssnd = "SSND" + be(8 + held) + be(0) + be(0) + std::string(held, '\0');
  return "FORM" + be(static_cast<std::uint32_t>(4 + comm.size() + ssnd.size())) + "AIFF" + comm +
         ssnd;
}

TEST(RiffCheck, AiffSamplesMustBeThereAsItsCommonChunkSays) {
  const std::string fixtureAiff = readFile(fixture("base.aiff"));
  const struct {
    const char* what;
    std::string bytes;
    Fault fault;
  } cases[] = {
      {"the fixture", fixtureAiff, std::nullopt},
      {"whole", aiff(50, 100), std::nullopt},
      {"fewer frames than it says", aiff(60, 100),
       "the 'SSND' chunk at byte 38 is damaged: its stream says 60 sample frames and it holds 50"},
      {"cut", aiff(50, 100).substr(0, 100),
       "it ends 54 bytes short of what its stream says (the 'FORM' chunk at byte 0)"},
  };
  for (const auto& c : cases) {
    MemorySource source(c.bytes);
    EXPECT_EQ(checkAiff(source), c.fault) << c.what;
  }
  for (const int percent : {10, 50, 90}) {
    const std::string cut = cutTo(fixtureAiff, percent);
    MemorySource source(cut);
    EXPECT_TRUE(checkAiff(source)) << percent;
  }
}

}  // namespace
}  // namespace tagprobe
