// A cover never takes the place of a file the run reads: not of an argument
// however it is spelt or linked, and not of a file that a walk or a list is
// yet to report, which is then reported as it was.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/expected_reports.h"
#include "support/media_edit.h"
#include "support/more_hooks.h"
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

// A file's cover named as the list the run reads, or as the file standard
// input reads from (the list, or any file left there): refused as an input
// is, by device and inode, whatever name the file has; the run reads its
// list to the end and the file stays as it was.
TEST(CoverGuard, ACoverNeverReplacesTheListOrWhatStandardInputReads) {
  if (testing_support::noWorkerMode()) GTEST_SKIP() << testing_support::kNoCoversWithoutAWorker;
  TempDir cwd;
  makeSong(cwd, "song.m4a", "my", "list", "txt");
  const std::string list = std::string("song.m4a\0", 9);
  writeFile(cwd / "my_list_txt", list);
  ASSERT_EQ(::link((cwd / "my_list_txt").c_str(), (cwd / "names").c_str()), 0);
  const struct {
    std::vector<std::string> args;
    const char* stdinFile;
  } cases[] = {
      {{"--covers", "--files0-from=my_list_txt"}, nullptr},
      {{"--covers", "--files0-from=names"}, nullptr},
      {{"--covers", "--files0-from=-"}, "names"},
      {{"song.m4a"}, "my_list_txt"},
      {{"--json", "--covers", "song.m4a"}, "names"},
  };
  for (const auto& c : cases) {
    const std::string what = c.args[0] + " " + c.args.back();
    RunOptions options;
    if (c.stdinFile) options.stdinPath = cwd / c.stdinFile;
    const RunResult run = runTool(c.args, cwd.path(), options);
    EXPECT_EQ(run.err, refused("my_list_txt")) << what;
    EXPECT_EQ(run.status, 1) << what;
    if (c.args[0] != "--json") {
      EXPECT_NE(run.out.find(banner("song.m4a")), std::string::npos) << what << run.out;
      EXPECT_NE(run.out.find("cover written to \"my_list_txt\"\n"), std::string::npos)
          << what << run.out;
    }
    EXPECT_EQ(readFile(cwd / "my_list_txt"), list) << what;
  }
  EXPECT_EQ(cwd.list(), (std::vector<std::string>{"my_list_txt", "names", "song.m4a"}));
}

// Where in BYTES, an M4A's, its top-level moov atom starts.
std::size_t moovAt(const std::string& bytes) {
  std::size_t at = 0;
  while (at + 8 <= bytes.size()) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    const std::uint32_t size = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
                               (std::uint32_t{p[2]} << 8) | p[3];
    if (bytes.compare(at + 4, 4, "moov") == 0 || size < 8) return at;
    at += size;
  }
  return at;
}

// Whether process PID has PATH open to read, not only as a handle
// (O_PATH), which it takes first.
bool holdsOpen(pid_t pid, const std::string& path) {
  const std::string proc = "/proc/" + std::to_string(pid);
  DIR* dir = ::opendir((proc + "/fd").c_str());
  if (!dir) return false;
  bool found = false;
  while (const dirent* entry = ::readdir(dir)) {
    char target[4096];
    const ssize_t size =
        ::readlink((proc + "/fd/" + entry->d_name).c_str(), target, sizeof target - 1);
    if (size <= 0 || std::string(target, static_cast<std::size_t>(size)) != path) continue;
    const std::string info = readFile(proc + "/fdinfo/" + entry->d_name);
    const std::size_t flags = info.find("flags:");
    if (flags != std::string::npos &&
        (std::stoul(info.substr(flags + 6), nullptr, 8) & O_PATH) == 0) {
      found = true;
    }
  }
  ::closedir(dir);
  return found;
}

// An M4A whose moov (tags, cover and all) comes after its audio is cut
// before it, and grows back to whole once the tool holds it open, while the
// run reads another file before it: read to its new end, its cover of
// 200,000 bytes comes from a file of some 1,500 bytes as it was opened,
// which no file can hold. Neither the cover nor the picture is written, and
// the file fails for each; the rest of its report stands.
TEST(CoverGuard, ACoverOrPictureLargerThanItsFileAsOpenedIsNeverWritten) {
  // The tool's own process measures a file opened ahead again at its turn,
  // grown or not, and reads it at that size: nothing to refuse there.
  if (testing_support::noWorkerMode()) GTEST_SKIP() << "needs a worker";
  TempDir control;
  testing_support::makeM4a(control, "whole.m4a", [](TagLib::MP4::Tag& tag) {
    testing_support::setNames(tag, "Grown", "Big", "Cover");
    testing_support::setCover(tag, std::string(200000, 'x'));
  });
  const std::string whole = readFile(control / "whole.m4a");
  const std::size_t cut = moovAt(whole);
  ASSERT_GT(cut, 0U);
  ASSERT_LT(cut, 4000U);
  const std::string cover =
      "cover not written: at 200000 bytes it is larger than the file it came from (" +
      std::to_string(cut) + " bytes)";
  const std::string picture =
      "picture 1 not written: at 200000 bytes it is larger than the file it came from (" +
      std::to_string(cut) + " bytes)";
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"-j", "1"}, "tagprobe: \"grown.m4a\": " + cover + "\n"},
      {{"-j", "1", "--pictures=pictures"},
       "tagprobe: \"grown.m4a\": " + cover + "\ntagprobe: \"grown.m4a\": " + picture + "\n"},
  };
  for (const auto& c : cases) {
    TempDir cwd;
    ASSERT_EQ(::mkdir((cwd / "pictures").c_str(), 0755), 0);
    copyFixture("base.mp3", cwd, "slow.mp3");
    writeFile(cwd / "grown.m4a", whole.substr(0, cut));
    RunOptions options = testing_support::withFaults({"TAGPROBE_TEST_FAULT_SLOW_READ=slow.mp3"});
    // Grown as soon as the tool holds it open, opened ahead; it is read only
    // once the slow file's reads are done, 400 ms each.
    options.whileRunning = [&](pid_t pid) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!holdsOpen(pid, cwd / "grown.m4a") && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      // Its size is measured right after the open; its read is due 400 ms on.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      std::ofstream grown(cwd / "grown.m4a", std::ios::binary | std::ios::app);
      grown << whole.substr(cut);
    };
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"slow.mp3", "grown.m4a"});
    const RunResult run = runTool(args, cwd.path(), options);
    const std::string what = c.args.back();
    EXPECT_EQ(run.err, c.err) << what;
    EXPECT_EQ(run.status, 1) << what;
    EXPECT_NE(run.out.find("title    - \"Grown\"\n"), std::string::npos) << what << run.out;
    EXPECT_NE(run.out.find("cover written to \"Grown_Big_Cover\"\n-- AUDIO --\n"),
              std::string::npos)
        << what << run.out;
    EXPECT_EQ(cwd.list(), (std::vector<std::string>{"grown.m4a", "pictures", "slow.mp3"})) << what;
    // Removed only while it is empty.
    EXPECT_EQ(::rmdir((cwd / "pictures").c_str()), 0) << what;
  }
}

// A reader taken over by its file sends a cover of a mebibyte for a file of
// 648 bytes: refused where the record arrives, with nothing written, and
// the next file is read as ever.
TEST(CoverGuard, AReaderCannotHaveACoverLargerThanItsFileWritten) {
  if (testing_support::noWorkerMode()) GTEST_SKIP() << "needs a worker";
  TempDir cwd;
  copyFixture("base.mp3", cwd, "taken.forge");
  copyFixture("base.mp3", cwd, "after.mp3");
  RunOptions options;
  testing_support::addPreload(options.environment, TAGPROBE_FORGE_HOOK);
  options.environment.push_back("TAGPROBE_TEST_FORGE_INDEX=0");
  options.environment.push_back("TAGPROBE_TEST_FORGE_COVER=1048576");
  options.environment.push_back("TAGPROBE_TEST_FORGE_THEN=exit");
  const RunResult run = runTool({"-j", "1", "taken.forge", "after.mp3"}, cwd.path(), options);
  EXPECT_EQ(run.err,
            "tagprobe: \"taken.forge\": cover not written: at 1048576 bytes it is larger than the "
            "file it came from (648 bytes)\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("cover written to \"forged__\"\n-- AUDIO --\n"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find(banner("after.mp3") + baseMp3Report()), std::string::npos) << run.out;
  EXPECT_EQ(cwd.list(), (std::vector<std::string>{"after.mp3", "taken.forge"}));
  // Its JSON says the size the reader gave, and the same failure.
  const RunResult json =
      runTool({"-j", "1", "--json", "--covers", "taken.forge"}, cwd.path(), options);
  EXPECT_NE(json.out.find(R"("cover":{"file":null,"bytes":1048576})"), std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find(R"("errors":["cover not written: at 1048576 bytes)"), std::string::npos)
      << json.out;
  EXPECT_EQ(cwd.list(), (std::vector<std::string>{"after.mp3", "taken.forge"}));
}

}  // namespace
