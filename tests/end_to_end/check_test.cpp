// --check and --check=full: a file whose stream has a fault fails with it,
// after the report it always had; a whole one passes and its report is the
// same; and the check's result is in the JSON object.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/damage.h"
#include "support/expected_reports.h"
#include "support/support.h"

namespace {

using testing_support::banner;
using testing_support::cutTo;
using testing_support::fileFailed;
using testing_support::fixture;
using testing_support::readFile;
using testing_support::RunResult;
using testing_support::runTool;
using testing_support::TempDir;
using testing_support::writeFile;
using testing_support::zeroed;
using Json = nlohmann::json;

// Each fixture here must be whole and free of warnings, because the first test expects an empty
// standard error and status 0 for the lot. The run on every core also cuts each one in half and
// expects that copy to fail, so a format whose cut goes unnoticed can't be added here.
const char* const kFixtures[] = {
    "base.mp3", "tagged.mp3", "base.m4a", "tagged.m4a", "base-alac.m4a", "base.flac", "base.oga",
    "base.ogg", "base.opus",  "base.spx", "base.wav",   "base.aiff",     "base.wv",   "base.tta"};

TEST(Check, WholeFilesPassAndTheirReportIsWhatItAlwaysWas) {
  TempDir cwd;
  std::vector<std::string> files;
  for (const char* name : kFixtures) files.push_back(fixture(name));
  const RunResult plain = runTool(files, cwd.path());
  // The plain run is the yardstick for the three below, so the test stops here if it fails.
  ASSERT_EQ(plain.status, 0) << plain.err;
  // The bare option and both named levels must print the same report, byte for byte.
  for (const char* level : {"--check", "--check=structure", "--check=full"}) {
    std::vector<std::string> arguments = {level};
    arguments.insert(arguments.end(), files.begin(), files.end());
    const RunResult run = runTool(arguments, cwd.path());
    EXPECT_EQ(run.out, plain.out) << level;
    EXPECT_EQ(run.err, "") << level;
    EXPECT_EQ(run.status, 0) << level;
  }
}

TEST(Check, AFaultFailsTheFileWithItsWordsAfterTheReportItAlwaysHad) {
  const std::string mp3 = readFile(fixture("base.mp3"));
  const std::string alac = readFile(fixture("base-alac.m4a"));
  std::string scrambled = alac;
  // XOR with 0x55 changes every one of these 40 bytes and keeps the file's length, so the
  // structure check still passes. The fault names byte 44, where the frame begins, not byte 340,
  // where the damage does.
  for (std::size_t i = 340; i < 380; ++i) scrambled[i] = static_cast<char>(scrambled[i] ^ 0x55);
  // An empty structure text means that --check passes, and only then is the full text filled in.
  // In the MP3 cases, frames of 72 bytes put the fifth at 72 * 4 = 288, the byte both messages
  // name.
  const struct {
    const char* name;
    std::string bytes;
    std::string structure;  // what --check says; empty when it passes
    std::string full;       // what --check=full says
  } cases[] = {
      {"cut.mp3", cutTo(mp3, 50),
       "it ends 36 bytes short of what its stream says (the MPEG frame at byte 288)", ""},
      {"zeroed.mp3", zeroed(mp3, 72 * 4, 8),
       "no MPEG frame starts at byte 288, where the one before it ends", ""},
      // Damage inside a frame, which only decoding finds.
      {"scrambled.m4a", scrambled, "",
       "the frame at byte 44 does not decode: invalid element channel count"},
  };
  for (const auto& c : cases) {
    TempDir cwd;
    writeFile(cwd / c.name, c.bytes);
    // Run without a check, the damaged file gives the report that both checked runs must repeat
    // unchanged.
    const RunResult plain = runTool({c.name}, cwd.path());
    EXPECT_EQ(plain.status, 0) << c.name << ": only a check fails it";
    const RunResult structure = runTool({"--check", c.name}, cwd.path());
    EXPECT_EQ(structure.out, plain.out) << c.name;
    EXPECT_EQ(structure.err, c.structure.empty() ? "" : fileFailed(c.name, c.structure)) << c.name;
    EXPECT_EQ(structure.status, c.structure.empty() ? 0 : 1) << c.name;
    const RunResult full = runTool({"--check=full", c.name}, cwd.path());
    EXPECT_EQ(full.out, plain.out) << c.name;
    // The full check also finds structural faults and reports them in the same words, so its own
    // text counts only where the structure check passes.
    const std::string& fault = c.structure.empty() ? c.full : c.structure;
    EXPECT_EQ(full.err, fileFailed(c.name, fault)) << c.name;
    EXPECT_EQ(full.status, 1) << c.name;
  }
}

TEST(Check, JsonSaysWhatTheCheckFoundAndEveryWarning) {
  TempDir cwd;
  writeFile(cwd / "cut.ogg", cutTo(readFile(fixture("base.ogg")), 90));
  testing_support::copyFixture("base.flac", cwd, "flac-named.mp3");
  testing_support::copyFixture("base.opus", cwd, "whole.opus");
  const RunResult run =
      runTool({"--json", "--check", "cut.ogg", "flac-named.mp3", "whole.opus"}, cwd.path());
  EXPECT_EQ(run.status, 1);
  std::vector<Json> objects;
  std::istringstream lines(run.out);
  // Each file gives one JSON object on a line of its own, in the order of the arguments, which the
  // indexes below rely on.
  for (std::string line; std::getline(lines, line);) objects.push_back(Json::parse(line));
  ASSERT_EQ(objects.size(), 3U) << run.out;
  const Json& cut = objects[0];
  EXPECT_EQ(cut["check"]["level"], "structure");
  EXPECT_EQ(cut["check"]["result"], "failed");
  ASSERT_EQ(cut["errors"].size(), 1U);
  // A failed check gives its words twice, under the check and as the file's single error.
  EXPECT_EQ(cut["check"]["says"], cut["errors"][0]);
  // Only the start of the message is compared, so the number of missing bytes is left open.
  EXPECT_EQ(cut["errors"][0].get<std::string>().rfind("it ends ", 0), 0U) << cut.dump();
  const Json& renamed = objects[1];
  // A wrong name is a warning and no error: the check still passes, and the codec is the one found
  // in the content.
  EXPECT_EQ(renamed["warnings"], Json::array({"read as FLAC: its name says MPEG"}));
  EXPECT_EQ(renamed["errors"], Json::array());
  EXPECT_EQ(renamed["check"]["result"], "passed");
  EXPECT_EQ(renamed["audio"]["codec"], "FLAC");
  EXPECT_EQ(renamed["audio"]["lossless"], true);
  const Json& whole = objects[2];
  EXPECT_EQ(whole["check"],
            Json({{"level", "structure"}, {"result", "passed"}, {"says", nullptr}}));
  EXPECT_EQ(whole["audio"]["codec"], "Opus");
  EXPECT_EQ(whole["audio"]["lossless"], false);
  EXPECT_EQ(whole["warnings"], Json::array());
  // The warning still goes to standard error, as without --json.
  EXPECT_EQ(run.err, fileFailed("cut.ogg", cut["errors"][0].get<std::string>()) +
                         "tagprobe: \"flac-named.mp3\": read as FLAC: its name says MPEG\n");
}

TEST(Check, TheFilesOfARunOnEveryCoreAreCheckedAsOnOne) {
  TempDir cwd;
  std::vector<std::string> files = {"--check=full"};
  int made = 0;
  for (const char* name : kFixtures) {
    const std::string bytes = readFile(fixture(name));
    // The cut copy comes first, so it gets the even number and the whole one the odd: 0-base.mp3
    // is cut, 1-base.mp3 is whole. The number also keeps the file names distinct. Swapping the two
    // percentages would break the parity test below.
    for (const int percent : {50, 100}) {
      const std::string file = std::to_string(made++) + "-" + name;
      writeFile(cwd / file, cutTo(bytes, percent));
      files.push_back(file);
    }
  }
  const RunResult one = runTool(files, cwd.path());
  files.insert(files.begin(), "-j 0");
  // This overwrites the element just inserted, so the second run gets -j0 followed by the same
  // arguments as the first.
  files[0] = "-j0";
  const RunResult every = runTool(files, cwd.path());
  // Both streams are compared whole, so reports and failures must keep one order, whichever file
  // is finished first.
  EXPECT_EQ(every.out, one.out);
  EXPECT_EQ(every.err, one.err);
  EXPECT_EQ(one.status, 1);
  EXPECT_EQ(every.status, 1);
  // Every cut copy fails (those of even numbers), no whole one does.
  std::istringstream lines(one.err);
  std::size_t failed = 0;
  for (std::string line; std::getline(lines, line); ++failed) {
    // Dropping the fixed prefix leaves a line such as 26-base.tta, of which stoi reads the digits
    // up to the hyphen. A line that doesn't start with a number makes it throw, so no other kind
    // of message gets by.
    const std::string number = line.substr(std::string("tagprobe: \"").size());
    EXPECT_EQ(std::stoi(number) % 2, 0) << line;
  }
  EXPECT_EQ(failed, std::size(kFixtures)) << one.err;
}

TEST(Check, AnUnknownLevelIsAWrongCommandLine) {
  TempDir cwd;
  const RunResult run = runTool({"--check=deep", "x.mp3"}, cwd.path());
  // The file x.mp3 doesn't exist, yet nothing is said of it: the command line is refused first,
  // with status 2 where a failed file gives 1.
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "tagprobe: invalid check: 'deep' (it is 'structure' or 'full')\n"
            "Try 'tagprobe --help' for more information.\n");
  EXPECT_EQ(run.status, 2);
}

// Files that are no audio say why, in every format, with or without a check.
TEST(Check, EmptyAndAppleDoubleFilesSayWhatTheyAre) {
  TempDir cwd;
  // The length is given because the literal holds NUL bytes, the first at its very start, where a
  // plain C string would end. It counts 4 + 4 + 16 = 24 bytes.
  const std::string appleDouble =
      std::string("\0\5\26\7\0\2\0\0Mac OS X        ", 24) + std::string(2000, '\0');
  std::vector<std::string> names;
  for (const char* extension : {"mp3", "m4a", "flac", "ogg", "opus", "wav", "aiff", "wv", "ape",
                                "mpc", "wma", "tta", "spx", "oga"}) {
    const std::string empty = std::string("empty.") + extension;
    writeFile(cwd / empty, "");
    names.push_back(empty);
  }
  writeFile(cwd / "._song.mp3", appleDouble);
  writeFile(cwd / "._song.m4a", appleDouble);
  // The first option asks for no check, so the loop shows that the reasons are the same with and
  // without one.
  for (const char* check : {"--no-covers", "--check"}) {
    std::vector<std::string> arguments = {check, "--json"};
    arguments.insert(arguments.end(), names.begin(), names.end());
    arguments.push_back("._song.mp3");
    arguments.push_back("._song.m4a");
    const RunResult run = runTool(arguments, cwd.path());
    EXPECT_EQ(run.status, 1);
    std::istringstream lines(run.out);
    std::size_t at = 0;
    for (std::string line; std::getline(lines, line); ++at) {
      const Json object = Json::parse(line);
      const std::string path = object["path"];
      const char* reason = path.rfind("._", 0) == 0
                               ? "an AppleDouble file (macOS metadata), not audio"
                               : "it is empty";
      EXPECT_EQ(object["errors"], Json::array({reason})) << check << " " << path;
    }
    // Without this count, a run that printed nothing would pass the loop: 14 empty files and 2
    // AppleDouble ones make 16 lines.
    EXPECT_EQ(at, names.size() + 2) << check;
  }
  // The text report is what it was; the diagnostic names the cause.
  const RunResult text = runTool({"empty.flac", "._song.mp3"}, cwd.path());
  // The two banners must be adjacent, so the empty file has no report under its own. What follows
  // the second banner is left open.
  EXPECT_EQ(text.out.rfind(banner("empty.flac") + banner("._song.mp3"), 0), 0U) << text.out;
  EXPECT_EQ(text.err,
            fileFailed("empty.flac", "it is empty") +
                fileFailed("._song.mp3", "an AppleDouble file (macOS metadata), not audio"));
}

}  // namespace
