// The command line: options read the GNU way, errors that name the option,
// and help and version.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/expected_reports.h"
#include "support/support.h"

namespace {

using testing_support::banner;
using testing_support::baseMp3Report;
using testing_support::copyFixture;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::runTool;
using testing_support::TempDir;
using Json = nlohmann::json;

// Ends each usage error in the table below, all of them status 2. The errors for a missing file
// and for a failed write, further down, come without it and exit with 1.
const char kHint[] = "Try 'tagprobe --help' for more information.\n";

TEST(Options, TheCommandLineIsReadTheGnuWay) {
  TempDir cwd;
  copyFixture("base.mp3", cwd, "a.mp3");
  copyFixture("base.mp3", cwd, "-b.mp3");
  const struct {
    std::vector<std::string> args;
    std::string out, err;
    int status;
  } cases[] = {
      {{"--x"}, "", std::string("tagprobe: unrecognized option '--x'\n") + kHint, 2},
      {{"-x", "a.mp3"}, "", std::string("tagprobe: invalid option -- 'x'\n") + kHint, 2},
      {{"--pictures"},
       "",
       std::string("tagprobe: option '--pictures' requires an argument\n") + kHint,
       2},
      {{"--covers", "--no-covers"},
       "",
       std::string("tagprobe: --covers and --no-covers cannot be combined\n") + kHint,
       2},
      {{"--files0-from=list", "a.mp3"},
       "",
       std::string("tagprobe: extra operand 'a.mp3'\n"
                   "file operands cannot be combined with --files0-from\n") +
           kHint,
       2},
      // Options anywhere, as GNU tools take them: a word that starts with
      // "-" is an option wherever it stands, until "--" ends them.
      {{"a.mp3", "-b.mp3"}, "", std::string("tagprobe: invalid option -- 'b'\n") + kHint, 2},
      {{"--", "-b.mp3"}, banner("-b.mp3") + baseMp3Report(), "", 0},
      {{"a.mp3", "--", "-b.mp3"},
       banner("a.mp3") + baseMp3Report() + banner("-b.mp3") + baseMp3Report(),
       "",
       0},
      {{"--json", "--", "--json"}, "", "", -1},  // checked below: a file named --json
  };
  for (const auto& c : cases) {
    const RunResult run = runTool(c.args, cwd.path());
    // A negative status marks the row whose result is left to the checks after the loop: the
    // command still runs here, but its empty out and err are compared with nothing.
    if (c.status < 0) continue;
    EXPECT_EQ(run.out, c.out) << c.args.front();
    EXPECT_EQ(run.err, c.err) << c.args.front();
    EXPECT_EQ(run.status, c.status) << c.args.front();
  }
  // The first --json is the option; the second, past "--", is a file. The test creates no file of
  // that name, so this also shows that the JSON object carries the path of a file that cannot be
  // opened, while the diagnostic goes to stderr.
  const RunResult named = runTool({"--json", "--", "--json"}, cwd.path());
  EXPECT_EQ(Json::parse(named.out)["path"], "--json");
  EXPECT_EQ(named.err, "tagprobe: \"--json\": No such file or directory\n");
}

// "tagprobe FILE --json" is a JSON run; under POSIXLY_CORRECT the options end
// at the first file, as for every GNU tool.
TEST(Options, AnOptionAfterAFileIsAnOptionUnlessPosixlyCorrect) {
  TempDir cwd;
  copyFixture("base.mp3", cwd, "a.mp3");
  const RunResult late = runTool({"a.mp3", "--json"}, cwd.path());
  EXPECT_EQ(Json::parse(late.out)["path"], "a.mp3");
  EXPECT_EQ(late.err, "");
  EXPECT_EQ(late.status, 0);
  const RunResult between = runTool({"a.mp3", "--json", "a.mp3"}, cwd.path());
  // A file's JSON object takes one line, so two newlines mean that both mentions of a.mp3 came out
  // as JSON: the option in the middle counts for the file before it too, and a file given twice is
  // reported twice.
  EXPECT_EQ(std::count(between.out.begin(), between.out.end(), '\n'), 2) << between.out;
  RunOptions posix;
  posix.environment = {"POSIXLY_CORRECT=1"};
  const RunResult strict = runTool({"a.mp3", "--json"}, cwd.path(), posix);
  // Here --json is a file name, so a.mp3 gets the text report, and the missing file gets its
  // banner and nothing under it. Its error alone makes the status 1.
  EXPECT_EQ(strict.out, banner("a.mp3") + baseMp3Report() + banner("--json"));
  EXPECT_EQ(strict.err, "tagprobe: \"--json\": No such file or directory\n");
  EXPECT_EQ(strict.status, 1);
  // Before the first file, options are options under POSIXLY_CORRECT too.
  const RunResult first = runTool({"--json", "a.mp3"}, cwd.path(), posix);
  EXPECT_EQ(Json::parse(first.out)["path"], "a.mp3");
}

TEST(Options, HelpAndVersionGoToStandardOutput) {
  for (const char* help : {"-h", "--help"}) {
    // The test sets up no ignored.mp3, yet stderr must be empty and the status 0: help is given
    // without trying the operand.
    const RunResult run = runTool({help, "ignored.mp3"}, "/");
    // With position 0, rfind can match only at the very start, so this is a "starts with" check.
    EXPECT_EQ(run.out.rfind("Usage: tagprobe [OPTION]... [FILE]...\n", 0), 0U) << run.out;
    EXPECT_NE(run.out.find("--files0-from=F"), std::string::npos);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
  }
  const RunResult version = runTool({"--version"}, "/");
  // The macro has to be a string literal, as it is joined to its neighbours at compile time. The
  // number after "TagLib " is left unchecked.
  EXPECT_EQ(version.out.rfind("tagprobe " TAGPROBE_TEST_VERSION "\nTagLib ", 0), 0U) << version.out;
  EXPECT_NE(version.out.find("Landlock"), std::string::npos);
  EXPECT_NE(version.out.find("seccomp"), std::string::npos);
  EXPECT_EQ(version.status, 0);
  RunOptions full;
  // On Linux /dev/full can be opened, but writing to it fails with ENOSPC, so the error appears
  // only if the tool checks the outcome of its output.
  full.stdoutPath = "/dev/full";
  const RunResult failed = runTool({"--help"}, "/", full);
  EXPECT_EQ(failed.err, "tagprobe: write error: No space left on device\n");
  EXPECT_EQ(failed.status, 1);
}

}  // namespace
