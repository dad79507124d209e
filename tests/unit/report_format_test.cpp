/*
 * Checks the exact text that the report's line methods append to a caller's string. Each test
 * builds a ReportFormat over an empty string, calls one or more of those methods and compares the
 * whole result, so quotes, padding, order and newlines all count.
 */
#include "report/report_format.h"

#include <gtest/gtest.h>

#include <string>

namespace tagprobe {
namespace {

TEST(ReportFormat, ShowsThePathUnchangedBetweenQuotes) {
  const struct {
    const char* path;
    const char* line;
  } cases[] = {
      {"", "******************** \"\" ********************\n"},
      {"a b/\"c\".mp3", "******************** \"a b/\"c\".mp3\" ********************\n"},
      {"-v", "******************** \"-v\" ********************\n"},
  };
  for (const auto& c : cases) {
    std::string out;
    ReportFormat(out, false).banner(c.path);
    EXPECT_EQ(out, c.line);
  }
}

TEST(ReportFormat, NamesArePaddedToTheBlockWidthAndQuotedOnlyInTheTagBlock) {
  std::string out;
  const ReportFormat report(out, false);
  // Each block has its own width: title is padded to the 8 letters of composer, and length further
  // down to the 11 characters of sample rate.
  report.tagLine("title", "T");
  report.tagLine("composer", 7U);
  report.audioLine("sample rate", -1);
  report.audioLine("length", "0:05");
  EXPECT_EQ(out,
            "title    - \"T\"\n"
            "composer - \"7\"\n"
            "sample rate - -1\n"
            "length      - 0:05\n");
}

TEST(ReportFormat, OnlyATerminalGetsOutsideTextEscaped) {
  // Written raw to a terminal, ESC ] 0 ; up to BEL would set the window title. An octal escape
  // takes at most three digits, so the b after \007 is a letter of its own.
  const std::string title = "a\033]0;owned\007b\n";
  for (const bool terminal : {false, true}) {
    std::string out;
    const ReportFormat report(out, terminal);
    report.banner(title);
    report.tagLine("title", title);
    report.nameLine("cover written to", title);
    report.audioLine("length", "1:00");
    const std::string shown = terminal ? "a\\033]0;owned\\ab\\n" : title;
    EXPECT_EQ(out, "******************** \"" + shown + "\" ********************\n" +
                       "title    - \"" + shown + "\"\n" + "cover written to \"" + shown + "\"\n" +
                       "length      - 1:00\n")
        << terminal;
  }
}

}  // namespace
}  // namespace tagprobe
