/*
 * Feeds file results to a RunSummary and checks its totals as text and as JSON. addFile takes the
 * result, or null when there is none, and separately the reason for failure, which is empty for a
 * file that went well. The counts build up across calls until text and json render them.
 */
#include "report/run_summary.h"

#include <gtest/gtest.h>

#include <string>

namespace tagprobe {
namespace {

FileRead readAs(const char* format, int lengthMs, std::uint64_t bytes) {
  FileRead read;
  read.info.recognised = true;
  read.info.format = format;
  // lengthMs lies inside audio, which has to hold a value before anything is written through it.
  read.info.audio = AudioFields{};
  read.info.audio->lengthMs = lengthMs;
  read.fileBytes = bytes;
  return read;
}

TEST(RunSummary, CountsFilesReasonsFormatsTimeAndBytes) {
  RunSummary summary;
  const FileRead mp3 = readAs("MPEG", 3'600'000, 1000);
  const FileRead flac = readAs("FLAC", 61'500, 500);
  FileRead missing;
  missing.error = "No such file or directory";
  summary.addFile(&mp3, "");
  summary.addFile(&mp3, "");
  // A failed file that has a result still counts in full: the length is 2 * 3,600,000 + 61,500 =
  // 7,261,500 ms, shown as 2:01:01, and the bytes are 2 * 1000 + 500 = 2500.
  summary.addFile(&flac, "the metadata library found no audio in it");
  summary.addFile(&missing, "No such file or directory");
  // With no result at all, the file counts as not recognised, like the missing one before it.
  summary.addFile(nullptr, "Permission denied");
  summary.setWarnings(1);
  EXPECT_EQ(summary.files(), 5U);
  EXPECT_EQ(summary.failed(), 3U);
  EXPECT_EQ(summary.text(),
            "summary: 5 files reported, 3 failed, 1 warning\n"
            "failed: 1 No such file or directory, 1 Permission denied, 1 the metadata library "
            "found no audio in it\n"
            "formats: 2 MPEG, 2 not recognised, 1 FLAC\n"
            "playing time: 2:01:01\n"
            "bytes read: 2500\n");
  EXPECT_EQ(summary.json(),
            "{\"files\":5,\"failed\":3,\"failedBy\":{\"No such file or directory\":1,"
            "\"Permission denied\":1,\"the metadata library found no audio in it\":1},"
            "\"warnings\":1,\"formats\":{\"\":2,\"FLAC\":1,\"MPEG\":2},\"lengthMs\":7261500,"
            "\"bytes\":2500}\n");
}

TEST(RunSummary, AnEmptyRunAndHostileCountsStayBounded) {
  RunSummary empty;
  EXPECT_EQ(empty.text(),
            "summary: 0 files reported, 0 failed, 0 warnings\nplaying time: 0:00\nbytes read: 0\n");
  RunSummary many;
  for (int i = 0; i < 1000; ++i) many.addFile(nullptr, "reason " + std::to_string(i));
  const std::string json = many.json();
  // Of the 1000 distinct reasons, 64 keep a count of their own and the remaining 936 share one.
  EXPECT_NE(json.find("\"other\":936"), std::string::npos) << json;
  // Part of a second is dropped, not rounded up to 1:00.
  EXPECT_EQ(playingTime(59'999), "0:59");
  // Ten thousand hours in milliseconds do not fit in 32 bits.
  EXPECT_EQ(playingTime(36'000'000'000), "10000:00:00");
}

}  // namespace
}  // namespace tagprobe
