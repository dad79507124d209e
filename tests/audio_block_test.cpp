/*
 * Checks the audio block from its parts up to the whole text. The first two tests call the helpers
 * that pad the seconds and split a length, with tables that reach the limits of int. The others
 * print a whole block from made-up properties through audioBlock() and compare the text exactly.
 */
#include "audio_block.h"

#include <gtest/gtest.h>

#include <climits>
#include <sstream>

#include "fake_media.h"

namespace tagprobe {
namespace {

// The two characters include a minus sign, so -5 gets no zero, and a longer number is not cut.
TEST(FormatSeconds, ZeroFillsToTwoCharactersLikePrintf) {
  const struct {
    int seconds;
    const char* text;
  } cases[] = {
      {0, "00"},
      {5, "05"},
      {9, "09"},
      {10, "10"},
      {59, "59"},
      {-5, "-5"},
      {-59, "-59"},
      {123, "123"},
      {INT_MAX, "2147483647"},
      {INT_MIN, "-2147483648"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatSeconds(c.seconds).to8Bit(true), c.text) << c.seconds;
  }
}

// In each row minutes * 60 + seconds gives the length again: -75 is -60 - 15. INT_MIN is in the
// table because negating it first would overflow; it has to come out as -35791394 and -8.
TEST(SplitLength, TruncatesTowardZeroSoBothPartsKeepTheSign) {
  const struct {
    int length, minutes, seconds;
  } cases[] = {
      {0, 0, 0},
      {59, 0, 59},
      {60, 1, 0},
      {65, 1, 5},
      {600, 10, 0},
      {4503, 75, 3},
      {-75, -1, -15},
      {-5, 0, -5},
      {-60, -1, 0},
      {INT_MAX, 35791394, 7},
      {INT_MIN, -35791394, -8},
  };
  for (const auto& c : cases) {
    const MinutesSeconds split = splitLength(c.length);
    EXPECT_EQ(split.minutes, c.minutes) << c.length;
    EXPECT_EQ(split.seconds, c.seconds) << c.length;
  }
}

std::string audioBlock(int length, int bitrate = 128, int sampleRate = 44100, int channels = 2) {
  std::ostringstream out;
  printAudioBlock(FakeProperties(length, bitrate, sampleRate, channels), out);
  return out.str();
}

TEST(AudioBlock, PrintsHeaderAndFourBareLinesInOrder) {
  EXPECT_EQ(audioBlock(65),
            "-- AUDIO --\n"
            "bitrate     - 128\n"
            "sample rate - 44100\n"
            "channels    - 2\n"
            "length      - 1:05\n");
}

TEST(AudioBlock, LengthLineForTheInterestingPlayingTimes) {
  const struct {
    int length;
    const char* line;
  } cases[] = {
      {0, "length      - 0:00\n"},     {59, "length      - 0:59\n"},
      {60, "length      - 1:00\n"},    {600, "length      - 10:00\n"},
      {4503, "length      - 75:03\n"}, {-75, "length      - -1:-15\n"},
      {-5, "length      - 0:-5\n"},
  };
  for (const auto& c : cases) {
    const std::string block = audioBlock(c.length);
    // The substring runs from the last "length" to the end of the block, so a row also fails if
    // anything is printed after that line.
    EXPECT_EQ(block.substr(block.rfind("length")), c.line) << c.length;
  }
}

TEST(AudioBlock, NegativeAndZeroPropertiesAreSignedDecimal) {
  EXPECT_EQ(audioBlock(0, -1, 0, -2),
            "-- AUDIO --\n"
            "bitrate     - -1\n"
            "sample rate - 0\n"
            "channels    - -2\n"
            "length      - 0:00\n");
}

}  // namespace
}  // namespace tagprobe
