/*
 * Checks single report lines written to a string stream: the banner around a path, and the padded
 * name and value lines of both blocks.
 */
#include "report_line.h"

#include <gtest/gtest.h>

#include <sstream>

namespace tagprobe {
namespace {

// Quotes inside the path are not escaped, and an empty path leaves two adjacent quotes.
TEST(Banner, ShowsThePathUnchangedBetweenQuotes) {
  const struct {
    const char* path;
    const char* line;
  } cases[] = {
      {"", "******************** \"\" ********************\n"},
      {"a b/\"c\".mp3", "******************** \"a b/\"c\".mp3\" ********************\n"},
      {"-v", "******************** \"-v\" ********************\n"},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    bannerLine(out, c.path);
    EXPECT_EQ(out.str(), c.line);
  }
}

TEST(FieldLines, NamesArePaddedToTheBlockWidthAndQuotedOnlyInTheTagBlock) {
  // The widths fit the longest names: title gains three spaces to match the 8 characters of
  // composer, length five to match the 11 of sample rate.
  std::ostringstream out;
  quotedLine(out, kTagFieldWidth, "title", TagLib::String("T"));
  quotedLine(out, kTagFieldWidth, "composer", 7U);
  bareLine(out, kAudioFieldWidth, "sample rate", -1);
  bareLine(out, kAudioFieldWidth, "length", "0:05");
  EXPECT_EQ(out.str(),
            "title    - \"T\"\n"
            "composer - \"7\"\n"
            "sample rate - -1\n"
            "length      - 0:05\n");
}

}  // namespace
}  // namespace tagprobe
