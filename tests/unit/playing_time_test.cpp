/*
 * Checks how a length in seconds is split into minutes and seconds and written as text, at the
 * limits of int and for negative values too.
 */
#include "common/playing_time.h"

#include <gtest/gtest.h>

#include <climits>

#include "read/format_seconds.h"

namespace tagprobe {
namespace {

// The sign counts towards the two characters, so -5 gets no zero. Both formatters must agree on
// each value.
TEST(PlayingTime, ZeroFillsToTwoCharactersLikePrintf) {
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
    EXPECT_EQ(secondsText(c.seconds), c.text) << c.seconds;
    EXPECT_EQ(formatSeconds(c.seconds), TagLib::String(c.text)) << c.seconds;
  }
}

// The parts always add up again: -75 is -1 * 60 - 15. A length of -5 has zero minutes, so only its
// seconds show the sign.
TEST(PlayingTime, TruncatesTowardZeroSoBothPartsKeepTheSign) {
  const struct {
    int length, minutes, seconds;
    const char* text;
  } cases[] = {
      {0, 0, 0, "0:00"},
      {59, 0, 59, "0:59"},
      {60, 1, 0, "1:00"},
      {65, 1, 5, "1:05"},
      {600, 10, 0, "10:00"},
      {4503, 75, 3, "75:03"},
      {-75, -1, -15, "-1:-15"},
      {-5, 0, -5, "0:-5"},
      {-60, -1, 0, "-1:00"},
      {INT_MAX, 35791394, 7, "35791394:07"},
      {INT_MIN, -35791394, -8, "-35791394:-8"},
  };
  for (const auto& c : cases) {
    const MinutesSeconds split = splitLength(c.length);
    EXPECT_EQ(split.minutes, c.minutes) << c.length;
    EXPECT_EQ(split.seconds, c.seconds) << c.length;
    EXPECT_EQ(lengthText(c.length), c.text) << c.length;
  }
}

}  // namespace
}  // namespace tagprobe
