// --summary: the run's counts on standard error at the end, in words or as
// one JSON object; nothing else of the run changes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/support.h"

namespace {

using testing_support::copyFixture;
using testing_support::readFile;
using testing_support::RunResult;
using testing_support::runTool;
using testing_support::TempDir;
using testing_support::writeFile;
using Json = nlohmann::json;

// Each mode runs twice on the same files, without and with --summary: output and status must be
// equal, and whatever standard error gains at its end is the summary.
TEST(Summary, TheCountsComeLastAndChangeNothingElse) {
  TempDir cwd;
  copyFixture("base.mp3", cwd, "a.mp3");
  copyFixture("tagged.m4a", cwd, "b.m4a");
  copyFixture("base.flac", cwd, "flac named.mp3");  // read as FLAC, with a warning
  writeFile(cwd / "notes.mp3", "hello\n");
  // a.mp3 is given twice and counts twice, making 6 files; gone.ogg is never created, so it and
  // notes.mp3 are the 2 failures.
  const std::vector<std::string> files = {"a.mp3",     "b.m4a",    "flac named.mp3",
                                          "notes.mp3", "gone.ogg", "a.mp3"};
  // a.mp3 is counted for both its reads, and the 6 is the length of "hello\n" in notes.mp3: a file
  // that fails as audio still adds its bytes, while the missing one adds none.
  const std::size_t bytes = 2 * readFile(cwd / "a.mp3").size() + readFile(cwd / "b.m4a").size() +
                            readFile(cwd / "flac named.mp3").size() + 6;
  for (const char* mode : {"--no-covers", "--json", "--csv"}) {
    std::vector<std::string> args = {mode};
    args.insert(args.end(), files.begin(), files.end());
    const RunResult plain = runTool(args, cwd.path());
    args.push_back("--summary");
    const RunResult summed = runTool(args, cwd.path());
    EXPECT_EQ(summed.out, plain.out) << mode;
    EXPECT_EQ(summed.status, plain.status) << mode;
    EXPECT_EQ(summed.status, 1) << mode;
    // This must stop the test on a mismatch: with a shorter standard error, the substr() below
    // would start past its end and throw.
    ASSERT_EQ(summed.err.substr(0, plain.err.size()), plain.err) << mode;
    const std::string told = summed.err.substr(plain.err.size());
    if (std::string(mode) == "--json") {
      const Json summary = Json::parse(told);
      // The first newline is also the last character, so the object takes exactly one line.
      EXPECT_EQ(told.find('\n'), told.size() - 1) << told;
      EXPECT_EQ(summary["files"], 6);
      EXPECT_EQ(summary["failed"], 2);
      EXPECT_EQ(summary["failedBy"], Json::parse(R"({"No such file or directory": 1,
          "the metadata library found no audio in it": 1})"));
      EXPECT_EQ(summary["warnings"], 1);
      // The counts add up to 6, so failed files are included: a.mp3 makes two of the three MPEG,
      // one failed file the third, and the other falls under the empty key.
      EXPECT_EQ(summary["formats"], Json::parse(R"({"": 1, "MPEG": 3, "MP4": 1, "FLAC": 1})"));
      EXPECT_GT(summary["lengthMs"], 0);
      EXPECT_EQ(summary["bytes"], bytes);
    } else {
      const std::string warnings = "1 warning";
      // rfind() with position 0 matches only at the start, so this checks a prefix and leaves the
      // playing time open after "0:".
      EXPECT_EQ(
          told.rfind("summary: 6 files reported, 2 failed, " + warnings +
                         "\n"
                         "failed: 1 No such file or directory, 1 the metadata library found no "
                         "audio in it\n"
                         "formats: 3 MPEG, 1 FLAC, 1 MP4, 1 not recognised\n"
                         "playing time: 0:",
                     0),
          0U)
          << told;
      // The newlines on both sides make the number match whole, not as the beginning of a longer
      // one.
      EXPECT_NE(told.find("\nbytes read: " + std::to_string(bytes) + "\n"), std::string::npos)
          << told;
    }
  }
  // A run without failures says its summary and stays at 0.
  const RunResult good = runTool({"--summary", "--no-covers", "a.mp3"}, cwd.path());
  EXPECT_EQ(good.status, 0);
  EXPECT_EQ(
      good.err.rfind("summary: 1 file reported, 0 failed, " + std::string("0 warnings") + "\n", 0),
      0U)
      << good.err;
}

}  // namespace
