/*
 * Checks the exact text of the tag, MP4, cover and audio blocks of a report. A table pairs each
 * case's printing callback with the whole text expected, and one loop runs them through a helper
 * that collects the output in a string. Comparing whole strings pins line order, padding and
 * quoting at once. The text expected for empty tag and MP4 fields comes from the shared test
 * support.
 */
#include "report/report_blocks.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/expected_reports.h"
#include "support/support.h"

namespace tagprobe {
namespace {

// Hands the callback a temporary ReportFormat over a local string, which must hold the full text
// once the callback returns. The false says the output is not a terminal, so text goes out
// unescaped.
std::string printed(const std::function<void(const ReportFormat&)>& print) {
  std::string out;
  print(ReportFormat(out, false));
  return out;
}

TEST(ReportBlocks, EachBlockPrintsItsLinesInOrder) {
  TagFields full;
  full.title = "T";
  full.artist = "Ar";
  full.album = "Al";
  // The largest 32-bit unsigned value: a signed conversion on the way would print -1.
  full.year = 4294967295U;
  full.comment = "C";
  full.track = 12;
  full.genre = "G";
  Mp4Fields mp4;
  mp4.grouping = "Группа";
  mp4.composer = "Lennon, McCartney";
  mp4.disk = 65535;
  mp4.bpm = 128;
  AudioFields audio;
  audio.bitrate = 128;
  audio.sampleRate = 44100;
  audio.channels = 2;
  audio.lengthSeconds = 65;
  AudioFields odd;
  odd.bitrate = -1;
  odd.channels = -2;
  // Expected as -1:-15, the quotient and remainder of C++ division, which rounds toward zero: -75
  // / 60 is -1 and -75 % 60 is -15.
  odd.lengthSeconds = -75;

  const struct {
    const char* what;
    std::function<void(const ReportFormat&)> print;
    std::string expected;
  } cases[] = {
      {"empty tag", [](const ReportFormat& r) { printTagBlock(r, TagFields{}); },
       testing_support::emptyTagBlock()},
      {"full tag, comment between year and track",
       [&](const ReportFormat& r) { printTagBlock(r, full); },
       "-- TAG --\n"
       "title    - \"T\"\n"
       "artist   - \"Ar\"\n"
       "album    - \"Al\"\n"
       "year     - \"4294967295\"\n"
       "comment  - \"C\"\n"
       "track    - \"12\"\n"
       "genre    - \"G\"\n"},
      {"text unescaped off a terminal",
       [](const ReportFormat& r) {
         TagFields tag;
         tag.comment = "say \"hi\"\nsecond line";
         printTagBlock(r, tag);
       },
       "-- TAG --\ntitle    - \"\"\nartist   - \"\"\nalbum    - \"\"\nyear     - \"0\"\n"
       "comment  - \"say \"hi\"\nsecond line\"\ntrack    - \"0\"\ngenre    - \"\"\n"},
      {"empty MP4 fields", [](const ReportFormat& r) { printMp4Lines(r, Mp4Fields{}); },
       testing_support::emptyMp4Lines()},
      {"MP4 fields, grouping before composer",
       [&](const ReportFormat& r) { printMp4Lines(r, mp4); },
       "grouping - \"Группа\"\n"
       "composer - \"Lennon, McCartney\"\n"
       "disk     - \"65535\"\n"
       "bpm      - \"128\"\n"},
      {"cover line", [](const ReportFormat& r) { printCoverLine(r, "__"); },
       "cover written to \"__\"\n"},
      {"audio", [&](const ReportFormat& r) { printAudioBlock(r, audio); },
       "-- AUDIO --\n"
       "bitrate     - 128\n"
       "sample rate - 44100\n"
       "channels    - 2\n"
       "length      - 1:05\n"},
      {"audio, negative and zero", [&](const ReportFormat& r) { printAudioBlock(r, odd); },
       "-- AUDIO --\n"
       "bitrate     - -1\n"
       "sample rate - 0\n"
       "channels    - -2\n"
       "length      - -1:-15\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(printed(c.print), c.expected) << c.what;
}

}  // namespace
}  // namespace tagprobe
