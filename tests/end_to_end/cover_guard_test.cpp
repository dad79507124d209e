// A cover never takes the place of a file the run reads: not of an argument
// however it is spelt or linked, and not of a file that a walk or a list is
// yet to report, which is then reported as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/expected_reports.h"
#include "support/media_edit.h"
#include "support/support.h"

namespace {

using testing_support::banner;
using testing_support::baseMp3Report;
using testing_support::copyFixture;
using testing_support::readFile;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::runTool;
using testing_support::TempDir;
using testing_support::writeFile;

std::string refused(const std::string& cover) {
  return "tagprobe: cannot write cover \"" + cover + "\": it would replace an input file\n";
}

// An M4A whose tags name its cover TITLE_ARTIST_ALBUM.
void makeSong(const TempDir& dir, const std::string& as, const std::string& title,
              const std::string& artist, const std::string& album) {
  testing_support::makeM4a(dir, as, [&](TagLib::MP4::Tag& tag) {
    testing_support::setNames(tag, title, artist, album);
    testing_support::setCover(tag, "image");
  });
}

// The library finds an M4A by its content whatever its name, so a file named
// after its own tags is its own cover's name.
TEST(CoverGuard, AnArgumentIsKeptHoweverItIsSpeltOrLinked) {
  if (testing_support::noWorkerMode()) GTEST_SKIP() << testing_support::kNoCoversWithoutAWorker;
  TempDir cwd;
  ASSERT_EQ(::mkdir((cwd / "sub").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((cwd / "art").c_str(), 0755), 0);
  makeSong(cwd, "T_A_B", "T", "A", "B");
  makeSong(cwd, "a.m4a", "X", "Y", "Z");
  copyFixture("base.mp3", cwd, "X_Y_Z");
  makeSong(cwd, "song.m4a", "L", "M", "N");
  // In the cover folder, a hard link of the argument under its cover's name.
  ASSERT_EQ(::link((cwd / "song.m4a").c_str(), (cwd / "art/L_M_N").c_str()), 0);
  const std::vector<std::string> names = {"T_A_B", "a.m4a", "X_Y_Z", "song.m4a"};
  std::vector<std::string> originals;
  for (const std::string& name : names) originals.push_back(readFile(cwd / name));
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"./T_A_B"}, refused("T_A_B")},
      {{"sub/../T_A_B", "T_A_B"}, refused("T_A_B") + refused("T_A_B")},
      // A later argument, spelt otherwise than the cover's name.
      {{"a.m4a", "./sub/../X_Y_Z"}, refused("X_Y_Z")},
      {{"--covers=art", "song.m4a"}, refused("art/L_M_N")},
      {{"--covers=./art/", "song.m4a"}, refused("./art/L_M_N")},
  };
  for (const auto& c : cases) {
    const RunResult run = runTool(c.args, cwd.path());
    EXPECT_EQ(run.err, c.err) << c.args[0];
    EXPECT_EQ(run.status, 1) << c.args[0];
    for (std::size_t i = 0; i < names.size(); ++i) {
      EXPECT_EQ(readFile(cwd / names[i]), originals[i]) << c.args[0] << ": " << names[i];
    }
    EXPECT_EQ(readFile(cwd / "art/L_M_N"), originals[3]) << c.args[0];
  }
  EXPECT_EQ(cwd.list(),
            (std::vector<std::string>{"T_A_B", "X_Y_Z", "a.m4a", "art", "song.m4a", "sub"}));
}

// The cover's name is that of a media file the walk or the list reaches
// later: refused, and that file is then reported as it was.
TEST(CoverGuard, AFileAWalkOrAListIsYetToReportIsKeptAndReportedAsItWas) {
  if (testing_support::noWorkerMode()) GTEST_SKIP() << testing_support::kNoCoversWithoutAWorker;
  TempDir cwd;
  makeSong(cwd, "song.m4a", "x", "y", "z.mp3");
  copyFixture("base.mp3", cwd, "x_y_z.mp3");
  writeFile(cwd / "list", std::string("song.m4a\0x_y_z.mp3\0", 19));
  const RunResult alone = runTool({"song.m4a"}, cwd.path());
  ASSERT_EQ(alone.status, 0) << alone.err;  // no walk, no list: the file is replaced
  copyFixture("base.mp3", cwd, "x_y_z.mp3");
  const std::string song = alone.out.substr(banner("song.m4a").size());
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"-r", "--covers", "."},
       banner("./song.m4a") + song + banner("./x_y_z.mp3") + baseMp3Report()},
      {{"--files0-from=list", "--covers"},
       banner("song.m4a") + song + banner("x_y_z.mp3") + baseMp3Report()},
  };
  for (const auto& c : cases) {
    const RunResult run = runTool(c.args, cwd.path());
    EXPECT_EQ(run.out, c.out) << c.args[0];
    EXPECT_EQ(run.err, refused("x_y_z.mp3")) << c.args[0];
    EXPECT_EQ(run.status, 1) << c.args[0];
    EXPECT_EQ(readFile(cwd / "x_y_z.mp3"), readFile(testing_support::fixture("base.mp3")))
        << c.args[0];
  }
}

// A file that holds the cover's bytes already is left as it is: nothing is
// replaced, so nothing is refused, whether an argument names it or not.
TEST(CoverGuard, ACoverThatIsThereAlreadyIsKeptWhateverNamesIt) {
  if (testing_support::noWorkerMode()) GTEST_SKIP() << testing_support::kNoCoversWithoutAWorker;
  TempDir cwd;
  makeSong(cwd, "a.m4a", "X", "Y", "Z");
  writeFile(cwd / "X_Y_Z", "image");
  ASSERT_EQ(::symlink("X_Y_Z", (cwd / "link").c_str()), 0);
  struct stat before = {};
  ASSERT_EQ(::stat((cwd / "X_Y_Z").c_str(), &before), 0);
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"a.m4a"}, ""},
      {{"a.m4a", "X_Y_Z"}, "tagprobe: \"X_Y_Z\": the metadata library cannot read it\n"},
      {{"link", "a.m4a"}, "tagprobe: \"link\": the metadata library cannot read it\n"},
  };
  for (const auto& c : cases) {
    const RunResult run = runTool(c.args, cwd.path());
    EXPECT_EQ(run.err, c.err) << c.args[0];
    EXPECT_EQ(run.status, c.err.empty() ? 0 : 1) << c.args[0];
    EXPECT_NE(run.out.find("cover written to \"X_Y_Z\"\n"), std::string::npos) << run.out;
    struct stat after = {};
    ASSERT_EQ(::stat((cwd / "X_Y_Z").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << c.args[0];
    EXPECT_EQ(readFile(cwd / "X_Y_Z"), "image");
  }
}

}  // namespace
