// The benchmark's arithmetic: what its tables and targets are made of.
#include "bench_stats.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/support.h"

namespace bench {
namespace {

// The times come unsorted on purpose: 0.4, 0.1, 0.2, 0.3 has 0.2 and 0.3 in its middle once
// sorted, so its median is 0.25. No times give no summary, not one of zeros.
TEST(BenchStats, TheMedianIsTheMiddleTimeOrTheMeanOfTheMiddleTwo) {
  const struct {
    std::vector<double> times;
    double median, min, max;
  } cases[] = {
      {{0.3}, 0.3, 0.3, 0.3},
      {{0.5, 0.1, 0.3}, 0.3, 0.1, 0.5},
      {{0.4, 0.1, 0.2, 0.3}, 0.25, 0.1, 0.4},
      {{2, 2, 9}, 2, 2, 9},
  };
  for (const auto& c : cases) {
    const std::optional<Summary> summary = summarize(c.times);
    // Stops the test here, as the lines below read through the optional.
    ASSERT_TRUE(summary);
    EXPECT_DOUBLE_EQ(summary->median, c.median);
    EXPECT_DOUBLE_EQ(summary->min, c.min);
    EXPECT_DOUBLE_EQ(summary->max, c.max);
    EXPECT_EQ(summary->rounds, c.times.size());
  }
  EXPECT_FALSE(summarize({}));
}

// A label has to match as a whole: "tagprobe -j 1" takes neither the line of "-j 10" nor is it
// found by "tagprobe". Lines without a tab or with a time that is no number are passed over, and
// the last line counts without a newline.
TEST(BenchStats, OnlyTheLinesOfTheLabelAreItsTimes) {
  const std::string tsv =
      "tagprobe -j 1\t0.25\nfloor\t0.5\ntagprobe -j 1\t0.75\n"
      "tagprobe -j 10\t9\nbroken line\ntagprobe -j 1\tx\ntagprobe -j 1\t0.5";
  EXPECT_EQ(timesOf(tsv, "tagprobe -j 1"), (std::vector<double>{0.25, 0.75, 0.5}));
  EXPECT_EQ(timesOf(tsv, "floor"), (std::vector<double>{0.5}));
  EXPECT_TRUE(timesOf(tsv, "tagprobe").empty());
}

TEST(BenchStats, ACellIsTheMedianAndTheRangeInMilliseconds) {
  // Times are seconds and cells milliseconds: 1.2346 s is 1234.6 ms and shows as 1235, while the
  // small times keep one decimal.
  EXPECT_EQ(cell(summarize({0.0123, 0.0101, 0.0456})), "12.3 (10.1-45.6)");
  EXPECT_EQ(cell(summarize({1.2346, 1.5, 2.25})), "1500 (1235-2250)");
  EXPECT_EQ(cell(std::nullopt), "n/a");
}

TEST(BenchStats, RatiosAndTargetsAreSaidAsTheTablesSayThem) {
  EXPECT_EQ(ratio(1.0, 3.0), "0.333");
  EXPECT_EQ(ratio(0.2, 0.1), "2.000");
  EXPECT_EQ(ratio(1.0, 0.0), "n/a");
  EXPECT_EQ(ratio(std::nullopt, 1.0), "n/a");
  EXPECT_EQ(milliseconds(0.01234), "12.3");
  // 2 s shared by 10 is 200 ms each.
  EXPECT_EQ(millisecondsEach(2.0, 10), "200.000");
  EXPECT_EQ(meets(0.25, "<=", 0.25), true);
  EXPECT_EQ(meets(0.26, "<=", 0.25), false);
  EXPECT_EQ(meets(20, ">=", 20), true);
  EXPECT_EQ(meets(1, ">", 1), false);
  // An unknown comparison has no answer, which is kept apart from a target that is not met.
  EXPECT_EQ(meets(1, "==", 1), std::nullopt);
  EXPECT_EQ(number("0.5"), 0.5);
  EXPECT_EQ(number(""), std::nullopt);
  // The whole text has to be a number; a valid beginning is not enough.
  EXPECT_EQ(number("1x"), std::nullopt);
  EXPECT_EQ(number("nan"), std::nullopt);
}

TEST(BenchStats, TheToolAnswersEachCommandOrSaysHowToCallIt) {
  testing_support::TempDir dir;
  const std::string file = dir / "t.tsv";
  // The medians are 0.3 for a and 0.2 for b, hence the ratio of 1.500 below.
  testing_support::writeFile(file, "a\t0.2\nb\t0.1\na\t0.4\nb\t0.3\n");
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out;
  } cases[] = {
      {{"median", file, "a"}, 0, "0.3\n"},
      {{"cell", file, "b"}, 0, "200.0 (100.0-300.0)\n"},
      {{"ratio", file, "a", "b"}, 0, "1.500\n"},
      {{"ratio", file, "a", "missing"}, 0, "n/a\n"},
      {{"divide", "3", "4"}, 0, "0.750\n"},
      {{"elapsed", "1700000000.250000", "1700000000.750125"}, 0, "0.500125\n"},
      {{"less-each", "1100", "100", "100"}, 0, "10.0\n"},
      {{"less-each", "", "100", "100"}, 0, "n/a\n"},
      {{"ms", "0.5"}, 0, "500.0\n"},
      {{"ms-each", "2", "4"}, 0, "500.000\n"},
      {{"check", "0.3", "<=", "0.25"}, 0, "not met\n"},
      {{"check", "n/a", "<=", "0.25"}, 0, "n/a\n"},
      {{"check", "0.3", "~", "0.25"}, 2, ""},
      {{"median", dir / "none.tsv", "a"}, 2, ""},
      {{"bogus"}, 2, ""},
      {{}, 2, ""},
  };
  // A target that is not met, or a value that is missing, is still an answer with status 0. Status
  // 2 is for calls that cannot be carried out, such as an unknown command or a file that is not
  // there. For less-each, 1100 less 100, shared by 100, gives 10.0.
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(runStats(c.args, out), c.status) << testing::PrintToString(c.args);
    if (c.status == 0) {
      EXPECT_EQ(out, c.out) << testing::PrintToString(c.args);
    } else {
      EXPECT_EQ(out.rfind("usage: bench_stats", 0), 0U) << out;
    }
  }
}

}  // namespace
}  // namespace bench
