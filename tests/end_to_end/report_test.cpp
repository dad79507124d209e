// The default text report: every block of every format, text as the library
// gives it, and the banner and diagnostic of an argument that cannot be read.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <id3v2tag.h>
#include <mp4file.h>
#include <mpegfile.h>

#include <string>
#include <vector>

#include "support/expected_reports.h"
#include "support/media_edit.h"
#include "support/support.h"

namespace {

using testing_support::banner;
using testing_support::baseMp3Report;
using testing_support::copyFixture;
using testing_support::emptyTagBlock;
using testing_support::exists;
using testing_support::fixture;
using testing_support::kM4aAudio;
using testing_support::makeM4a;
using testing_support::readFile;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::runTool;
using testing_support::setCover;
using testing_support::setNames;
using testing_support::TempDir;
using testing_support::utf8;
using testing_support::writeFile;

const std::string kBaseMp3Report = baseMp3Report();

TEST(Report, NoArgumentsPrintNothingAndSucceed) {
  TempDir cwd;
  const RunResult run = runTool({}, cwd.path());
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(cwd.list().empty());
}

// The cover's name is built from title, artist and album joined by underscores, and its line comes
// after the tag's fields and before the audio block.
TEST(Report, M4aTaggedByAnotherToolGetsEveryLineAndItsCover) {
  if (testing_support::noWorkerMode()) GTEST_SKIP() << testing_support::kNoCoversWithoutAWorker;
  TempDir cwd;
  copyFixture("tagged.m4a", cwd, "tagged.m4a");
  const RunResult run = runTool({"tagged.m4a"}, cwd.path());
  EXPECT_EQ(run.out, banner("tagged.m4a") +
                         "-- TAG --\n"
                         "title    - \"Independent Title\"\n"
                         "artist   - \"Some Artist\"\n"
                         "album    - \"An Album\"\n"
                         "year     - \"2001\"\n"
                         "comment  - \"A comment\"\n"
                         "track    - \"7\"\n"
                         "genre    - \"Jazz\"\n"
                         "grouping - \"The Group\"\n"
                         "composer - \"The Composer\"\n"
                         "disk     - \"3\"\n"
                         "bpm      - \"120\"\n"
                         "cover written to \"Independent Title_Some Artist_An Album\"\n" +
                         kM4aAudio);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(readFile(cwd / "Independent Title_Some Artist_An Album"),
            readFile(fixture("cover.png")));
  // The whole folder is compared, so a temporary file left behind from writing the cover would
  // fail here.
  EXPECT_EQ(cwd.list(),
            (std::vector<std::string>{"Independent Title_Some Artist_An Album", "tagged.m4a"}));
}

TEST(Report, EveryFormatGetsItsTagAndAudioBlocks) {
  // These reports stop at genre: grouping, composer, disk and bpm appear in the MP4 reports alone.
  // Opus shows 48000 where the other fixtures show 8000, because Opus decodes at 48 kHz whatever
  // the rate of its source. The WAV's 64 kb/s is 8000 samples a second of 8 bits on one channel.
  const struct {
    const char* name;
    std::string report;
  } cases[] = {
      {"tagged.mp3",
       "-- TAG --\n"
       "title    - \"Independent Title\"\n"
       "artist   - \"Some Artist\"\n"
       "album    - \"An Album\"\n"
       "year     - \"2001\"\n"
       "comment  - \"\"\n"
       "track    - \"7\"\n"
       "genre    - \"Jazz\"\n"
       "-- AUDIO --\n"
       "bitrate     - 11\n"
       "sample rate - 8000\n"
       "channels    - 1\n"
       "length      - 0:00\n"},
      {"base.mp3", kBaseMp3Report},
      {"base.flac", emptyTagBlock() + "-- AUDIO --\n"
                                      "bitrate     - 31\n"
                                      "sample rate - 8000\n"
                                      "channels    - 1\n"
                                      "length      - 0:00\n"},
      {"base.ogg", emptyTagBlock() + "-- AUDIO --\n"
                                     "bitrate     - 6\n"
                                     "sample rate - 8000\n"
                                     "channels    - 1\n"
                                     "length      - 0:00\n"},
      {"base.opus", emptyTagBlock() + "-- AUDIO --\n"
                                      "bitrate     - 9\n"
                                      "sample rate - 48000\n"
                                      "channels    - 1\n"
                                      "length      - 0:00\n"},
      {"base.wav", emptyTagBlock() + "-- AUDIO --\n"
                                     "bitrate     - 64\n"
                                     "sample rate - 8000\n"
                                     "channels    - 1\n"
                                     "length      - 0:00\n"},
  };
  // The fixture is read where it lies, by its full path, and the banner repeats that path. The
  // working folder is new for each format, so anything in it afterwards was written by the tool.
  for (const auto& c : cases) {
    TempDir cwd;
    const RunResult run = runTool({fixture(c.name)}, cwd.path());
    EXPECT_EQ(run.out, banner(fixture(c.name)) + c.report) << c.name;
    EXPECT_EQ(run.err, "") << c.name;
    EXPECT_EQ(run.status, 0) << c.name;
    EXPECT_TRUE(cwd.list().empty()) << c.name << ": only MP4 tags write covers";
  }
}

TEST(Report, ArgumentsThatAreNotReadableRegularFiles) {
  TempDir cwd;
  ASSERT_EQ(::mkdir((cwd / "folder.mp3").c_str(), 0755), 0);
  // Opening a FIFO for reading normally blocks until a writer comes, and none does here. The tool
  // has to refuse it without waiting.
  ASSERT_EQ(::mkfifo((cwd / "pipe.mp3").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("nowhere", (cwd / "dangling.m4a").c_str()), 0);
  struct Case {
    std::string path, reason;
  };
  // The empty path and the dangling link give the same reason as a missing folder: the link is
  // followed, and it is its target that does not exist.
  const Case cases[] = {
      {"", "No such file or directory"},
      {"folder.mp3", "Is a directory (use -r to walk it)"},
      {"pipe.mp3", "not a regular file"},
      {"/dev/null", "not a regular file"},
      {"dangling.m4a", "No such file or directory"},
      {"no/such/dir.flac", "No such file or directory"},
  };
  RunOptions options;
  // Turns a tool stuck on the FIFO into a failed check on timedOut instead of a test that hangs.
  options.timeoutSeconds = 10;
  for (const auto& c : cases) {
    // One argument a run, so the exit status of 1 belongs to that argument and is not carried over
    // from another.
    const RunResult run = runTool({c.path}, cwd.path(), options);
    EXPECT_FALSE(run.timedOut) << c.path;
    EXPECT_EQ(run.out, banner(c.path)) << c.path;
    EXPECT_EQ(run.err, "tagprobe: \"" + c.path + "\": " + c.reason + "\n") << c.path;
    EXPECT_EQ(run.status, 1) << c.path;
  }
}

// AsUser: cases that only an unprivileged user can see; scripts/test runs
// this suite again as one when the tests run as root.
TEST(Report, AsUserAFileThatCannotBeReadGetsItsBannerAndADiagnostic) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads anything";
  TempDir cwd;
  // The mode is taken away after the copy. The file still exists and is a regular one, so the
  // permission is the one thing that can fail.
  copyFixture("base.mp3", cwd, "locked.mp3");
  ::chmod((cwd / "locked.mp3").c_str(), 0);
  const RunResult run = runTool({"locked.mp3"}, cwd.path());
  EXPECT_EQ(run.out, banner("locked.mp3"));
  EXPECT_EQ(run.err, "tagprobe: \"locked.mp3\": Permission denied\n");
  EXPECT_EQ(run.status, 1);
}

// A file the library cannot read is a failure a script must be able to tell
// from a file that was read and holds nothing.
TEST(Report, UnrecognisedFilesGetTheirBannerAndADiagnostic) {
  TempDir cwd;
  writeFile(cwd / "notes.txt", "just some text\n");
  writeFile(cwd / "empty.m4a", "");
  writeFile(cwd / "noise.ogg", std::string(4096, '\x5a'));
  // A FLAC file opens with a 4-byte marker, a 4-byte block header and 34 bytes of stream
  // information, 42 in all. Cut at 40, it starts like a real one but its first block is
  // incomplete.
  writeFile(cwd / "cut.flac", readFile(testing_support::fixture("base.flac")).substr(0, 40));
  const RunResult run = runTool({"notes.txt", "empty.m4a", "noise.ogg", "cut.flac"}, cwd.path());
  EXPECT_EQ(run.out,
            banner("notes.txt") + banner("empty.m4a") + banner("noise.ogg") + banner("cut.flac"));
  // Starts with the quote that closes the file name. The empty file does not share this text: it
  // is told apart with a reason of its own.
  const std::string reason = "\": the metadata library cannot read it\n";
  EXPECT_EQ(run.err, "tagprobe: \"notes.txt" + reason + "tagprobe: \"empty.m4a\": it is empty\n" +
                         "tagprobe: \"noise.ogg" + reason + "tagprobe: \"cut.flac" + reason);
  EXPECT_EQ(run.status, 1);
}

TEST(Report, PathsAreTakenVerbatimAndRepeatsAreReportedAgain) {
  TempDir cwd;
  // The name begins like an option and holds spaces and quotes, so it shows that "--" is honoured
  // and that the banner prints the name unescaped.
  const std::string odd = "-v \"quoted\" name.mp3";
  copyFixture("base.mp3", cwd, odd);
  // "--" ends the options; after the first path, nothing is one.
  const RunResult run = runTool({"--", odd, odd}, cwd.path());
  // The same path given twice is read and reported twice; repeats are not merged.
  EXPECT_EQ(run.out, banner(odd) + kBaseMp3Report + banner(odd) + kBaseMp3Report);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
}

TEST(Report, AStandardOutputThatCannotBeWrittenFailsLoudly) {
  TempDir cwd;
  RunOptions options;
  // Every write to /dev/full fails with "No space left on device". Output may be buffered, so the
  // error can surface as late as the final flush, and the tool must still report it and exit with
  // 1.
  options.stdoutPath = "/dev/full";
  const RunResult run = runTool({fixture("base.mp3")}, cwd.path(), options);
  EXPECT_EQ(run.err, "tagprobe: write error: No space left on device\n");
  EXPECT_EQ(run.status, 1);
}

TEST(Report, TextInEveryFieldIsUtf8) {
  if (testing_support::noWorkerMode()) GTEST_SKIP() << testing_support::kNoCoversWithoutAWorker;
  TempDir cwd;
  makeM4a(cwd, "song.m4a", [](TagLib::MP4::Tag& tag) {
    setNames(tag, "Привет мир", "日本語", "🎵 Café");
    // TagLib takes a plain char string as Latin-1 unless told otherwise. Without utf8() each byte
    // of these letters would become a character of its own.
    tag.setComment(utf8("Ελληνικά"));
    tag.setGenre(utf8("Música"));
    tag.setItem("\251grp", TagLib::StringList(utf8("Группа")));
    tag.setItem("\251wrt", TagLib::StringList(utf8("作曲家")));
    setCover(tag, "png bytes");
  });
  const RunResult run = runTool({"song.m4a"}, cwd.path());
  // The numbers that were not set, year, track, disk and bpm, print as 0 and not as an empty
  // string.
  EXPECT_EQ(run.out, banner("song.m4a") +
                         "-- TAG --\n"
                         "title    - \"Привет мир\"\n"
                         "artist   - \"日本語\"\n"
                         "album    - \"🎵 Café\"\n"
                         "year     - \"0\"\n"
                         "comment  - \"Ελληνικά\"\n"
                         "track    - \"0\"\n"
                         "genre    - \"Música\"\n"
                         "grouping - \"Группа\"\n"
                         "composer - \"作曲家\"\n"
                         "disk     - \"0\"\n"
                         "bpm      - \"0\"\n"
                         "cover written to \"Привет мир_日本語_🎵 Café\"\n" +
                         kM4aAudio);
  EXPECT_EQ(run.status, 0);
  // The name on disk must be the same UTF-8 as in the report. The content is no real picture,
  // which shows that the cover's bytes are written as they are.
  EXPECT_EQ(readFile(cwd / "Привет мир_日本語_🎵 Café"), "png bytes");

  const std::string mp3 = copyFixture("base.mp3", cwd, "song.mp3");
  {
    // The braces end the life of the File object, so it is closed before the tool opens the same
    // path. Passing true creates the ID3v2 tag if the file has none; otherwise the pointer could
    // be null.
    TagLib::MPEG::File file(mp3.c_str());
    file.ID3v2Tag(true)->setTitle(utf8("Привет мир"));
    ASSERT_TRUE(file.save());
  }
  const RunResult mp3Run = runTool({"song.mp3"}, cwd.path());
  EXPECT_NE(mp3Run.out.find("title    - \"Привет мир\"\n"), std::string::npos) << mp3Run.out;
}

TEST(Report, SeveralValuesOfOneItemAreJoinedAndSixteenBitNumbersStayUnsigned) {
  if (testing_support::noWorkerMode()) GTEST_SKIP() << testing_support::kNoCoversWithoutAWorker;
  TempDir cwd;
  makeM4a(cwd, "song.m4a", [](TagLib::MP4::Tag& tag) {
    TagLib::StringList titles;
    titles.append("One");
    titles.append("Two");
    tag.setItem("\251nam", titles);
    TagLib::StringList groups;
    groups.append("A");
    groups.append("B");
    tag.setItem("\251grp", groups);
    // 65535 is the largest unsigned 16-bit value; read as signed it would print as -1. The disk
    // item is a pair of number and total, and the report shows the number alone.
    tag.setItem("disk", TagLib::MP4::Item(65535, 65535));
    tag.setItem("tmpo", TagLib::MP4::Item(65535));
  });
  const RunResult run = runTool({"song.m4a"}, cwd.path());
  EXPECT_NE(run.out.find("title    - \"One, Two\"\n"), std::string::npos) << run.out;
  // The lines are searched as one piece, so their order and adjacency count as well. Artist and
  // album are empty, but both underscores stay: "One, Two" + "_" + "" + "_" + "" gives "One,
  // Two__".
  EXPECT_NE(run.out.find("grouping - \"A, B\"\n"
                         "composer - \"\"\n"
                         "disk     - \"65535\"\n"
                         "bpm      - \"65535\"\n"
                         "cover written to \"One, Two__\"\n"),
            std::string::npos)
      << run.out;
  // Looks for the file itself, since the line in the report only claims that it was written.
  EXPECT_TRUE(exists(cwd / "One, Two__"));
}

}  // namespace
