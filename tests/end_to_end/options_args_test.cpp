// A wrong option is told as the GNU tools tell it, whichever form it came in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/expected_reports.h"
#include "support/support.h"

namespace {

using testing_support::banner;
using testing_support::baseMp3Report;
using testing_support::copyFixture;
using testing_support::RunResult;
using testing_support::runTool;
using testing_support::TempDir;

TEST(OptionsArgs, AWrongOptionIsToldAsGetoptToolsTellIt) {
  TempDir cwd;
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      // A short option names its letter, wherever it stands in a cluster.
      {{"-j"}, "option requires an argument -- 'j'"},
      {{"-rj"}, "option requires an argument -- 'j'"},
      {{"-j", "2", "-j"}, "option requires an argument -- 'j'"},
      {{"-x"}, "invalid option -- 'x'"},
      {{"--json", "-xr"}, "invalid option -- 'x'"},
      // A long option is named in full, however it was shortened.
      {{"--jobs"}, "option '--jobs' requires an argument"},
      {{"--job"}, "option '--jobs' requires an argument"},
      {{"--files0-from"}, "option '--files0-from' requires an argument"},
      {{"--pic"}, "option '--pictures' requires an argument"},
      {{"--json=yes"}, "option '--json' doesn't allow an argument"},
      {{"--no-c="}, "option '--no-covers' doesn't allow an argument"},
      {{"--version=2"}, "option '--version' doesn't allow an argument"},
      {{"--help=x"}, "option '--help' doesn't allow an argument"},
      // ...but one it cannot tell is named as given.
      {{"--j"}, "option '--j' is ambiguous; possibilities: '--json' '--jobs'"},
      {{"--no=1"}, "option '--no=1' is ambiguous; possibilities: '--no-covers' '--no-progress'"},
      {{"--jsonx"}, "unrecognized option '--jsonx'"},
  };
  for (const auto& c : cases) {
    const RunResult run = runTool(c.args, cwd.path());
    EXPECT_EQ(run.out, "") << c.args.back();
    EXPECT_EQ(run.err, "tagprobe: " + c.message + "\nTry 'tagprobe --help' for more information.\n")
        << c.args.back();
    EXPECT_EQ(run.status, 2) << c.args.back();
  }
}

// A value an option cannot take is a usage error before anything is read,
// never a run that fails every file or quietly does something else; the
// values either side of it are taken.
TEST(OptionsArgs, AValueTheOptionCannotTakeIsAUsageError) {
  TempDir cwd;
  copyFixture("base.mp3", cwd, "a.mp3");
  const struct {
    std::vector<std::string> options;
    const char* value;
    const char* refusal;  // nullptr: the value is taken
  } cases[] = {
      // Budgets: more than nothing, at most a day.
      {{"--cpu-budget", "--wall-budget"}, "0", "invalid budget: '0'"},
      {{"--cpu-budget", "--wall-budget"}, "-0", "invalid budget: '-0'"},
      {{"--cpu-budget", "--wall-budget"}, "-1", "invalid budget: '-1'"},
      {{"--cpu-budget", "--wall-budget"}, "nan", "invalid budget: 'nan'"},
      {{"--cpu-budget", "--wall-budget"}, "NaN", "invalid budget: 'NaN'"},
      {{"--cpu-budget", "--wall-budget"}, "inf", "invalid budget: 'inf'"},
      {{"--cpu-budget", "--wall-budget"}, "", "invalid budget: ''"},
      {{"--cpu-budget", "--wall-budget"}, "86400.5", "invalid budget: '86400.5'"},
      {{"--cpu-budget", "--wall-budget"}, "1e309", "invalid budget: '1e309'"},
      {{"--cpu-budget", "--wall-budget"}, "5s", "invalid budget: '5s'"},
      // Shorter than a nanosecond: no time at all once on the clock.
      {{"--cpu-budget", "--wall-budget"}, "1e-10", "invalid budget: '1e-10'"},
      {{"--cpu-budget", "--wall-budget"}, "0.5", nullptr},
      {{"--cpu-budget", "--wall-budget"}, "86400", nullptr},
      // Isolation: one of its two words, as spelt.
      {{"--isolation"}, "files", "invalid isolation: 'files' (it is 'share', 'file' or 'none')"},
      {{"--isolation"}, "FILE", "invalid isolation: 'FILE' (it is 'share', 'file' or 'none')"},
      {{"--isolation"}, "", "invalid isolation: '' (it is 'share', 'file' or 'none')"},
      {{"--isolation"}, "share ", "invalid isolation: 'share ' (it is 'share', 'file' or 'none')"},
      {{"--isolation"}, "file", nullptr},
      {{"--isolation"}, "share", nullptr},
      {{"--isolation"}, "none", nullptr},
  };
  for (const auto& c : cases) {
    for (const std::string& option : c.options) {
      const std::string given = option + "=" + c.value;
      // Without a worker, only the isolation that reads in the tool itself
      // reads at all.
      if (!c.refusal && option == "--isolation" && std::string(c.value) != "none" &&
          testing_support::noWorkerMode()) {
        continue;
      }
      const RunResult run = runTool({given, "a.mp3"}, cwd.path());
      if (c.refusal) {
        EXPECT_EQ(run.out, "") << given;
        EXPECT_EQ(run.err, std::string("tagprobe: ") + c.refusal +
                               "\nTry 'tagprobe --help' for more information.\n")
            << given;
        EXPECT_EQ(run.status, 2) << given;
      } else {
        EXPECT_EQ(run.out, banner("a.mp3") + baseMp3Report()) << given;
        EXPECT_EQ(run.err, "") << given;
        EXPECT_EQ(run.status, 0) << given;
      }
    }
  }
}

}  // namespace
