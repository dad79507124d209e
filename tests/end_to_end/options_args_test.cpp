// A wrong option is told as the GNU tools tell it, whichever form it came in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/support.h"

namespace {

using testing_support::RunResult;
using testing_support::runTool;
using testing_support::TempDir;

TEST(OptionArguments, AWrongOptionIsToldAsGetoptToolsTellIt) {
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
      {{"--cov"}, "option '--covers' requires an argument"},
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

}  // namespace
