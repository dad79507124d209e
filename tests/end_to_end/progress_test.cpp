// The progress line on standard error when it is a terminal.
#include <gtest/gtest.h>

#include <sys/stat.h>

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

// The fault hook is set for slow.mp3, and the progress line must name that file after "left:".
// Standard error is the terminal here, while standard output is captured apart, so the reports can
// be compared whole without traces of the line.
TEST(Progress, OnATerminalWhenTheReportGoesElsewhereAndGoneAtTheEnd) {
  TempDir cwd;
  for (const char* name : {"a.mp3", "slow.mp3", "c.mp3"}) copyFixture("base.mp3", cwd, name);
  const std::vector<std::string> args = {"a.mp3", "slow.mp3", "c.mp3"};
  RunOptions terminal;
  terminal.stderrToTerminal = true;
  terminal.environment = testing_support::ioFaultHook();
  terminal.environment.push_back("TAGPROBE_TEST_FAULT_SLOW_READ=slow.mp3");
  const RunResult shown = runTool(args, cwd.path(), terminal);
  EXPECT_NE(shown.err.find("of 3 files, "), std::string::npos) << shown.err;
  EXPECT_NE(shown.err.find(" left: slow.mp3"), std::string::npos) << shown.err;
  // The last four bytes are a carriage return and the three-byte sequence ESC [ K, which clears to
  // the end of the row, so the shell's prompt starts on an empty one.
  EXPECT_EQ(shown.err.substr(shown.err.size() - 4), "\r\033[K") << "erased at the end";
  EXPECT_EQ(shown.out, banner("a.mp3") + baseMp3Report() + banner("slow.mp3") + baseMp3Report() +
                           banner("c.mp3") + baseMp3Report());
  std::vector<std::string> quiet = args;
  // The option goes in front because nothing after the first path is read as an option. Terminal
  // and fault hook stay as before, so the silence can come from the option alone.
  quiet.insert(quiet.begin(), "--no-progress");
  EXPECT_EQ(runTool(quiet, cwd.path(), terminal).err, "");
}

// A walk and a list of a file are counted ahead, names not kept: the line
// shows the total, and the time left, as for files named.
TEST(Progress, AWalkOrAListIsCountedAheadForItsTotal) {
  TempDir cwd;
  ASSERT_EQ(::mkdir((cwd / "Music").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((cwd / "Music/sub").c_str(), 0755), 0);
  for (const char* name :
       {"Music/a.mp3", "Music/slow.mp3", "Music/sub/c.mp3", "Music/sub/d.mp3", "Music/._e.mp3"}) {
    copyFixture("base.mp3", cwd, name);
  }
  // The length is given because the text holds NUL bytes: without it the string would end after
  // "Music/a.mp3". The three names take 12, 15 and 16 bytes with their terminators, 43 in all.
  testing_support::writeFile(cwd / "list",
                             std::string("Music/a.mp3\0Music/slow.mp3\0Music/sub/c.mp3\0", 43));
  RunOptions terminal;
  terminal.stderrToTerminal = true;
  terminal.environment = testing_support::ioFaultHook();
  terminal.environment.push_back("TAGPROBE_TEST_FAULT_SLOW_READ=slow.mp3");
  // Music holds five files over two levels. The pattern drops ._e.mp3 and leaves four, and the
  // list names three. The list lies beside Music, not in it, so the walks do not count it.
  const struct {
    std::vector<std::string> args;
    const char* total;
  } cases[] = {
      {{"-r", "Music"}, " of 5 files, "},
      {{"-r", "--exclude=._*", "Music"}, " of 4 files, "},
      {{"--files0-from=list"}, " of 3 files, "},
  };
  for (const auto& c : cases) {
    const RunResult shown = runTool(c.args, cwd.path(), terminal);
    EXPECT_EQ(shown.status, 0) << c.args.back();
    EXPECT_NE(shown.err.find(std::string(c.total)), std::string::npos) << shown.err;
    EXPECT_NE(shown.err.find(" left: Music/slow.mp3"), std::string::npos) << shown.err;
  }
}

}  // namespace
