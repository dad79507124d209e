#include "report/file_report.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <sstream>

#include "common/unique_fd.h"
#include "support/expected_reports.h"
#include "support/support.h"

namespace tagprobe {
namespace {

using testing_support::TempDir;

const std::string kTagBlock = testing_support::emptyTagBlock();
const std::string kMp4Lines = testing_support::emptyMp4Lines();
const char kAudioBlock[] =
    "-- AUDIO --\n"
    "bitrate     - 320\n"
    "sample rate - 48000\n"
    "channels    - 1\n"
    "length      - 3:20\n";

TEST(FileBlocks, EachBlockAppearsExactlyWhenTheFileHasIt) {
  AudioFields audio;
  audio.bitrate = 320;
  audio.sampleRate = 48000;
  audio.channels = 1;
  audio.lengthSeconds = 200;
  Mp4Fields mp4;
  mp4.cover = "image";
  const struct {
    bool recognised, hasTag, hasMp4, hasAudio;
    std::string expected;
  } cases[] = {
      {true, true, false, true, kTagBlock + kAudioBlock},
      {true, true, false, false, kTagBlock},
      {true, false, false, true, kAudioBlock},
      {true, false, false, false, ""},
      {false, false, false, false, ""},
      {true, true, true, true, kTagBlock + kMp4Lines + "cover written to \"__\"\n" + kAudioBlock},
  };
  for (const auto& c : cases) {
    MediaInfo info;
    info.recognised = c.recognised;
    if (c.hasTag) info.tag = TagFields{};
    if (c.hasMp4) info.mp4 = mp4;
    if (c.hasAudio) info.audio = audio;
    TempDir dir;
    const UniqueFd dirFd(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY));
    std::ostringstream out, err;
    Diagnostics diagnostics(err);
    printFileBlocks(info,
                    ReportContext{ReportFormat(out, false), diagnostics, coversIn(dirFd.get())});
    EXPECT_EQ(out.str(), c.expected) << c.hasTag << c.hasMp4 << c.hasAudio;
    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(dir.list(), c.hasMp4 ? std::vector<std::string>{"__"} : std::vector<std::string>{});
    if (c.hasMp4) {
      EXPECT_EQ(testing_support::readFile(dir / "__"), "image");
    }
  }
}

TEST(FileReport, BannerThenBlocksOrTheReasonItCouldNotBeRead) {
  const std::string good = testing_support::fixture("base.mp3");
  const struct {
    std::string path, out, err;
  } cases[] = {
      {good, testing_support::banner(good) + testing_support::baseMp3Report(), ""},
      {"missing.mp3", testing_support::banner("missing.mp3"),
       "tagprobe: \"missing.mp3\": No such file or directory\n"},
  };
  for (const auto& c : cases) {
    std::ostringstream out, err;
    Diagnostics diagnostics(err);
    EXPECT_EQ(reportFile(c.path.c_str(), ReportContext{ReportFormat(out, false), diagnostics}),
              FileOutcome::kDone);
    EXPECT_EQ(out.str(), c.out);
    EXPECT_EQ(err.str(), c.err);
  }
}

}  // namespace
}  // namespace tagprobe
