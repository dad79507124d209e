// What a run keeps: --failed keeps the reports of the files that failed;
// --exclude and --include choose the files of walks and lists.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/expected_reports.h"
#include "support/support.h"

namespace {

using testing_support::banner;
using testing_support::copyFixture;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::runTool;
using testing_support::TempDir;
using testing_support::writeFile;

// Lines of TEXT that start with START.
std::vector<std::string> linesStarting(const std::string& text, const std::string& start) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    if (line.rfind(start, 0) == 0) lines.push_back(line);
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

TEST(Filters, FailedKeepsOnlyTheReportsOfTheFilesThatFailed) {
  TempDir cwd;
  copyFixture("base.mp3", cwd, "good.mp3");
  copyFixture("tagged.m4a", cwd, "song.m4a");
  writeFile(cwd / "notes.mp3", "hello\n");
  writeFile(cwd / "text.ogg", "not a media file at all, and long enough to be looked at");
  const std::vector<std::string> files = {"good.mp3", "notes.mp3", "song.m4a", "missing.flac",
                                          "text.ogg"};
  const struct {
    std::vector<std::string> mode;
  } cases[] = {{{}}, {{"--json"}}, {{"--csv"}}, {{"--tsv", "--fields=path,errors"}}};
  for (const auto& c : cases) {
    std::vector<std::string> all = c.mode;
    all.insert(all.end(), files.begin(), files.end());
    std::vector<std::string> failed = all;
    failed.insert(failed.begin(), "--failed");
    RunOptions together;
    together.stderrToStdout = true;
    const RunResult whole = runTool(all, cwd.path(), together);
    const RunResult only = runTool(failed, cwd.path(), together);
    const std::string shown = c.mode.empty() ? "text" : c.mode.front();
    EXPECT_EQ(only.status, whole.status) << shown;
    EXPECT_EQ(only.status, 1) << shown;
    // The same bytes as the whole run, less those of the files that did not
    // fail, in the same order with the diagnostics.
    std::string expected;
    for (const std::string& file : files) {
      const RunResult one = runTool(
          [&] {
            // Without --failed a text run would write covers, and say so.
            std::vector<std::string> args = c.mode;
            args.push_back("--no-covers");
            args.push_back(file);
            return args;
          }(),
          cwd.path(), together);
      if (one.status == 0) continue;
      std::string bytes = one.out;
      // A table's header comes once, first.
      if (!c.mode.empty() && c.mode.front() != "--json") bytes = bytes.substr(bytes.find('\n') + 1);
      expected += bytes;
    }
    if (!c.mode.empty() && c.mode.front() != "--json") {
      expected = whole.out.substr(0, whole.out.find('\n') + 1) + expected;
    }
    EXPECT_EQ(only.out, expected) << shown;
    EXPECT_EQ(linesStarting(only.out, "tagprobe: ").size(), 3U) << shown << only.out;
  }
  // Nothing failed: nothing printed, and status 0.
  const RunResult none = runTool({"--failed", "good.mp3", "song.m4a"}, cwd.path());
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "");
  EXPECT_EQ(none.status, 0);
  // --failed is a mode beyond the plain report: it writes no cover.
  TempDir fresh;
  copyFixture("tagged.m4a", fresh, "song.m4a");
  EXPECT_EQ(runTool({"--failed", "song.m4a", "gone.mp3"}, fresh.path()).status, 1);
  EXPECT_EQ(fresh.list(), (std::vector<std::string>{"song.m4a"}));
}

// A walk and a list pass over what --exclude matches and keep what
// --include matches; a file named on the command line is left out only with
// a warning, which changes no exit status.
TEST(Filters, ExcludeAndIncludeChooseWhatWalksAndListsFind) {
  TempDir cwd;
  for (const char* folder : {"Music", "Music/a", "Music/.git", "Music/live"}) {
    ASSERT_EQ(::mkdir((cwd / folder).c_str(), 0755), 0);
  }
  for (const char* file : {"Music/a/x.mp3", "Music/a/._x.mp3", "Music/.git/y.mp3",
                           "Music/live/z.flac", "Music/._top.mp3"}) {
    copyFixture(std::string(file).find(".flac") != std::string::npos ? "base.flac" : "base.mp3",
                cwd, file);
  }
  writeFile(cwd / "list", std::string("Music/a/x.mp3\0Music/a/._x.mp3\0Music/live/z.flac\0", 48));
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> paths;
    std::string err;
  } cases[] = {
      {{"-r", "Music"},
       {"Music/._top.mp3", "Music/.git/y.mp3", "Music/a/._x.mp3", "Music/a/x.mp3",
        "Music/live/z.flac"},
       ""},
      {{"-r", "--exclude=._*", "Music"},
       {"Music/.git/y.mp3", "Music/a/x.mp3", "Music/live/z.flac"},
       ""},
      {{"-r", "--exclude=._*", "--exclude=.git/", "Music"},
       {"Music/a/x.mp3", "Music/live/z.flac"},
       ""},
      {{"-r", "--exclude=live/*", "Music"},
       {"Music/._top.mp3", "Music/.git/y.mp3", "Music/a/._x.mp3", "Music/a/x.mp3"},
       ""},
      {{"-r", "--include=*.flac", "Music"}, {"Music/live/z.flac"}, ""},
      {{"-r", "--include=a/*", "--include=live/*", "--exclude=._*", "Music"},
       {"Music/a/x.mp3", "Music/live/z.flac"},
       ""},
      {{"--files0-from=list", "--exclude=._*"}, {"Music/a/x.mp3", "Music/live/z.flac"}, ""},
      {{"--files0-from=list", "--include=*.mp3"}, {"Music/a/x.mp3", "Music/a/._x.mp3"}, ""},
      // Named on the command line: left out, and said so.
      {{"--exclude=._*", "Music/a/._x.mp3", "Music/a/x.mp3"},
       {"Music/a/x.mp3"},
       "tagprobe: \"Music/a/._x.mp3\": left out by --exclude or --include\n"},
      {{"-r", "--exclude=Music", "Music"},
       {},
       "tagprobe: \"Music\": left out by --exclude or --include\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--tsv", "--fields=path"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult run = runTool(args, cwd.path());
    std::string expected = "path\n";
    for (const std::string& path : c.paths) expected += path + "\n";
    const std::string shown = c.args[1];
    EXPECT_EQ(run.out, expected) << shown;
    EXPECT_EQ(run.err, c.err) << shown;
    EXPECT_EQ(run.status, 0) << shown;
  }
  // The text report of a left-out argument is nothing at all.
  const RunResult text = runTool({"Music/a/._x.mp3", "--exclude", "._*"}, cwd.path());
  EXPECT_EQ(text.out, "");
  EXPECT_EQ(text.err, "tagprobe: \"Music/a/._x.mp3\": left out by --exclude or --include\n");
  EXPECT_EQ(text.status, 0);
}

}  // namespace
