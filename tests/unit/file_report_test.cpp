/*
 * Checks the ordered steps that reportSteps makes from what was read of a file and from the report
 * settings, and the banner text printed for a path. Each test fills a FileRead, turns the
 * resulting steps into one string with shown, and compares it whole, so a missing, extra or
 * misplaced step fails the test. The cases cover text and JSON output, covers and pictures on or
 * off, unreadable files and refused images.
 */
#include "report/file_report.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/expected_reports.h"

namespace tagprobe {
namespace {

// These two are std::string, not char arrays like the audio blocks below, so that the expected
// texts can be joined with +.
const std::string kTagBlock = testing_support::emptyTagBlock();
const std::string kMp4Lines = testing_support::emptyMp4Lines();
const char kZeroAudio[] =
    "-- AUDIO --\n"
    "bitrate     - 0\n"
    "sample rate - 0\n"
    "channels    - 0\n"
    "length      - 0:00\n";
// What someAudio must print: its 200 seconds are 3 * 60 + 20, hence 3:20.
const char kAudioBlock[] =
    "-- AUDIO --\n"
    "bitrate     - 320\n"
    "sample rate - 48000\n"
    "channels    - 1\n"
    "length      - 3:20\n";

// The steps as text: output as it is, a cover as [cover NAME: BYTES], a
// failure as [failed: REASON].
std::string shown(const std::vector<ReportStep>& steps) {
  // Steps are joined in order with nothing added between them, so the result pins the sequence as
  // well as the content. A picture shows only its name, so these tests do not compare picture
  // bytes.
  std::string text;
  for (const ReportStep& step : steps) {
    switch (step.kind) {
      case ReportStep::Kind::kOutput:
        text += step.text;
        break;
      case ReportStep::Kind::kCover:
        text += "[cover " + step.shown + ": " + std::string(step.cover) + "]";
        break;
      case ReportStep::Kind::kFailure:
        text += "[failed: " + step.text + "]";
        break;
      case ReportStep::Kind::kWarning:
        text += "[warning: " + step.text + "]";
        break;
      case ReportStep::Kind::kPicture:
        text += "[picture " + step.shown + "]";
        break;
    }
  }
  return text;
}

// Rate and channels are both above zero, so a report with this audio prints its block and no
// kNoAudio failure.
AudioFields someAudio() {
  AudioFields audio;
  audio.bitrate = 320;
  audio.sampleRate = 48000;
  audio.channels = 1;
  audio.lengthSeconds = 200;
  return audio;
}

// Audio that is present but has zero channels and rate prints its block and still fails with
// kNoAudio. With 2 channels at 44100 it passes, although bitrate and length are zero. In the MP4
// case the line naming the cover comes before the step that carries its bytes, and both come
// before the audio block; with covers off, both go.
TEST(FileReport, EachBlockAppearsExactlyWhenTheFileHasItAndTheCoverAfterItsLine) {
  Mp4Fields mp4;
  mp4.cover = "image";
  AudioFields silent;
  silent.channels = 2;
  silent.sampleRate = 44100;
  AudioFields none;
  const std::string noAudio = std::string("[failed: ") + kNoAudio + "]";
  const struct {
    const char* name;
    bool recognised, hasTag, hasMp4;
    std::optional<AudioFields> audio;
    bool covers;
    std::string expected;
  } cases[] = {
      {"tag and audio", true, true, false, someAudio(), true, kTagBlock + kAudioBlock},
      {"tag, no audio", true, true, false, std::nullopt, true, kTagBlock + noAudio},
      {"audio, no tag", true, false, false, someAudio(), true, kAudioBlock},
      {"nothing", true, false, false, std::nullopt, true, noAudio},
      {"not recognised", false, false, false, std::nullopt, true,
       std::string("[failed: ") + kCannotRead + "]"},
      {"MP4", true, true, true, someAudio(), true,
       kTagBlock + kMp4Lines + "cover written to \"D/__\"\n[cover D/__: image]" + kAudioBlock},
      {"MP4, covers off", true, true, true, someAudio(), false,
       kTagBlock + kMp4Lines + kAudioBlock},
      {"zero channels and rate", true, false, false, none, true, std::string(kZeroAudio) + noAudio},
      {"silent but valid", true, false, false, silent, true,
       "-- AUDIO --\nbitrate     - 0\nsample rate - 44100\nchannels    - 2\nlength      - 0:00\n"},
  };
  for (const auto& c : cases) {
    FileRead read;
    MediaInfo& info = read.info;
    info.recognised = c.recognised;
    if (c.hasTag) info.tag = TagFields{};
    if (c.hasMp4) info.mp4 = mp4;
    info.audio = c.audio;
    ReportSettings settings;
    settings.covers = c.covers;
    // This prefix is put before the cover's name as it stands, so it needs its own slash: "D/" and
    // "__" give "D/__".
    settings.coversShown = "D/";
    EXPECT_EQ(shown(reportSteps("f", read, settings)), c.expected) << c.name;
  }
}

TEST(FileReport, AFileThatCouldNotBeReadHasOnlyItsReason) {
  FileRead read;
  read.error = "No such file or directory";
  // The info is left at its defaults, which would otherwise report kCannotRead; the error takes
  // its place and is the only step, in text and in JSON.
  EXPECT_EQ(shown(reportSteps("f", read, ReportSettings{})), "[failed: No such file or directory]");
  ReportSettings json;
  json.json = true;
  EXPECT_EQ(shown(reportSteps("f", read, json)), "[failed: No such file or directory]");
}

TEST(FileReport, JsonWritesTheCoverFirstAndPrintsNoTextBlocks) {
  FileRead read;
  read.info.recognised = true;
  read.info.tag = TagFields{};
  read.info.mp4 = Mp4Fields{};
  read.info.mp4->cover = "image";
  read.info.audio = someAudio();
  ReportSettings json;
  json.json = true;
  // Tag and audio are both set, yet neither leaves a step: in JSON mode the cover is the only one,
  // and the banner is empty too.
  EXPECT_EQ(shown(reportSteps("f", read, json)), "[cover __: image]");
  EXPECT_EQ(bannerText("a.mp3", json), "");
}

// A cover or picture refused as larger than its file: in its place, the
// file fails for it and nothing is written; the cover's line stays, as for
// any cover that cannot be written, and with covers off nothing is said.
TEST(FileReport, AnImageRefusedAsLargerThanItsFileFailsTheFileInItsPlace) {
  FileRead read;
  // The size both refusals quote: the cover's 300000 and the picture's 9000 bytes are each more
  // than 8600.
  read.fileBytes = 8600;
  read.info.recognised = true;
  read.info.tag = TagFields{};
  read.info.mp4 = Mp4Fields{};
  read.info.mp4->coverRefused = 300000;
  read.info.audio = someAudio();
  Picture refused;
  refused.size = 9000;
  refused.refused = true;
  Picture kept;
  kept.size = 5;
  kept.data = "image";
  // Pictures are numbered from 1 and a refused one keeps its number: the first fails as picture 1,
  // and the kept one is still named f.2.bin.
  read.info.pictures = {refused, kept};
  const std::string cover =
      "[failed: cover not written: at 300000 bytes it is larger than the file it came from (8600 "
      "bytes)]";
  const std::string picture =
      "[failed: picture 1 not written: at 9000 bytes it is larger than the file it came from "
      "(8600 bytes)]";
  ReportSettings text;
  // Pictures are not asked for here, so the refused one goes unmentioned; it fails the file only
  // once the pictures setting is on, below.
  EXPECT_EQ(shown(reportSteps("f", read, text)),
            kTagBlock + kMp4Lines + "cover written to \"__\"\n" + cover + kAudioBlock);
  ReportSettings json;
  json.json = true;
  EXPECT_EQ(shown(reportSteps("f", read, json)), cover);
  json.pictures = true;
  EXPECT_EQ(shown(reportSteps("f", read, json)), cover + picture + "[picture f.2.bin]");
  ReportSettings none;
  none.covers = false;
  EXPECT_EQ(shown(reportSteps("f", read, none)), kTagBlock + kMp4Lines + kAudioBlock);
  // The JSON's cover keeps the size the reader gave.
  EXPECT_NE(jsonText("f", &read, std::nullopt, {}).find(R"("cover":{"file":null,"bytes":300000})"),
            std::string::npos);
}

TEST(FileReport, EscapesThePathOnlyOnATerminal) {
  ReportSettings terminal;
  terminal.terminal = true;
  EXPECT_EQ(bannerText("a\033b", ReportSettings{}), testing_support::banner("a\033b"));
  // The escape byte 033 becomes the four visible characters \033 when the output is a terminal;
  // with default settings the raw byte is kept.
  EXPECT_EQ(bannerText("a\033b", terminal), testing_support::banner("a\\033b"));
}

}  // namespace
}  // namespace tagprobe
