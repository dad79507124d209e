// "-" as a file: standard input read as the file it holds, whether it is a
// file or a stream; its report is the file's, under the name "-".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/expected_reports.h"
#include "support/support.h"

namespace {

using testing_support::banner;
using testing_support::copyFixture;
using testing_support::readFile;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::runTool;
using testing_support::TempDir;

// ARGS with "-" in place of NAME.
std::vector<std::string> dashFor(std::vector<std::string> args, const std::string& name) {
  // ARGS is taken by value, so the caller's list keeps NAME for the run it is compared with. Only
  // an argument equal to NAME changes; an option that merely contains it would stay.
  for (std::string& arg : args) {
    if (arg == name) arg = "-";
  }
  return args;
}

// TEXT with every "NAME" (quoted, as banners and JSON write it) made "-".
std::string renamed(std::string text, const std::string& name) {
  // The quotes are part of the pattern, so NAME inside a longer quoted string, or written without
  // quotes, is left alone.
  const std::string from = "\"" + name + "\"";
  // The search resumes 3 characters on, the length of "-" with its quotes, so the text just put in
  // is not searched again; even a NAME of - would come to an end.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + 3)) {
    text.replace(at, from.size(), "\"-\"");
  }
  return text;
}

// The expected output is not written out here: a run given the file by name supplies it, and both
// runs on standard input, redirected and piped, must match it once the name is replaced.
TEST(StandardInput, ReadsAsTheFileItHoldsWhetherAFileOrAStream) {
  TempDir cwd;
  for (const char* name : {"base.mp3", "base.flac", "base.opus", "tagged.m4a"}) {
    copyFixture(name, cwd, name);
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--no-covers", name},
             {"--json", name},
             {"--csv", "--fields=format,title,codec,channels", name},
             {"--no-covers", "--check", name}}) {
      const RunResult byName = runTool(args, cwd.path());
      // A failed reference run ends the test, as matching its output would prove nothing.
      ASSERT_EQ(byName.status, 0) << name << byName.err;
      for (const bool pipe : {false, true}) {
        RunOptions options;
        options.stdinPath = cwd / name;
        options.stdinThroughPipe = pipe;
        const RunResult run = runTool(dashFor(args, name), cwd.path(), options);
        const std::string what = std::string(name) + (pipe ? " piped " : " redirected ") + args[0];
        EXPECT_EQ(run.out, renamed(byName.out, name)) << what;
        EXPECT_EQ(run.err, "") << what;
        EXPECT_EQ(run.status, 0) << what;
      }
    }
  }
}

// The file the tool leaves in the working directory for the cover in tagged.m4a; both runs below
// must produce it under this name.
const std::string kCover = "Independent Title_Some Artist_An Album";

TEST(StandardInput, TakesItsPlaceAmongTheFilesAndItsCoverAsAnyFile) {
  if (testing_support::noWorkerMode()) GTEST_SKIP() << testing_support::kNoCoversWithoutAWorker;
  TempDir cwd;
  copyFixture("base.mp3", cwd, "a.mp3");
  copyFixture("tagged.m4a", cwd, "song.m4a");
  const RunResult byName = runTool({"a.mp3", "song.m4a", "a.mp3"}, cwd.path());
  ASSERT_EQ(byName.status, 0) << byName.err;
  // The cover's bytes are kept and the file is then removed, so the last check can pass only if
  // the second run writes it again.
  const std::string cover = readFile(cwd / kCover);
  ::unlink((cwd / kCover).c_str());
  RunOptions options;
  options.stdinPath = cwd / "song.m4a";
  options.stdinThroughPipe = true;
  const RunResult run = runTool({"a.mp3", "-", "a.mp3"}, cwd.path(), options);
  EXPECT_EQ(run.out, renamed(byName.out, "song.m4a"));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(readFile(cwd / kCover), cover);
}

TEST(StandardInput, OnlyTheArgumentDashIsStandardInput) {
  TempDir cwd;
  // With a real file of this name in the working directory, a tool that opened "-" by name would
  // report its tags, not the empty or closed standard input the cases below expect.
  copyFixture("base.mp3", cwd, "-");
  copyFixture("base.mp3", cwd, "song.mp3");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    RunOptions options;
    std::string out;
    std::string err;
    int status;
  };
  RunOptions closed;
  // Descriptor 0 is closed before the tool starts, so reading "-" fails with Bad file descriptor,
  // while song.mp3 before it is still reported in full.
  closed.closedAtStart = {0};
  RunOptions empty;
  // A pipe that delivers no bytes, for the cases that must end in "it is empty".
  empty.stdinThroughPipe = true;
  empty.stdinPath = "/dev/null";
  const std::string report = testing_support::baseMp3Report();
  // A "-" that cannot be read still gets its banner and makes the status 1; the usage error prints
  // nothing on standard output and gives 2.
  const Case cases[] = {
      {"a file named -", {"./-"}, {}, banner("./-") + report, "", 0},
      {"after --", {"--", "-"}, empty, banner("-"), "tagprobe: \"-\": it is empty\n", 1},
      {"standard input closed",
       {"song.mp3", "-"},
       closed,
       banner("song.mp3") + report + banner("-"),
       "tagprobe: \"-\": Bad file descriptor\n",
       1},
      {"walked with -r, not walked",
       {"-r", "-"},
       empty,
       banner("-"),
       "tagprobe: \"-\": it is empty\n",
       1},
      {"with --files0-from=-",
       {"--files0-from=-", "-"},
       {},
       "",
       "tagprobe: extra operand '-'\nfile operands cannot be combined with --files0-from\n"
       "Try 'tagprobe --help' for more information.\n",
       2},
  };
  for (const Case& c : cases) {
    const RunResult run = runTool(c.args, cwd.path(), c.options);
    EXPECT_EQ(run.out, c.out) << c.what;
    EXPECT_EQ(run.err, c.err) << c.what;
    EXPECT_EQ(run.status, c.status) << c.what;
  }
}

}  // namespace
