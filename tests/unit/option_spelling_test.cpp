/*
 * Checks which arguments spellsOption takes for options of the tool, and when withOptionHint adds
 * advice to an error. The option names are tested twice, against a fixed table and against
 * whatever usageText lists.
 */
#include "read/option_spelling.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <regex>
#include <string>

#include "command/options.h"

namespace tagprobe {
namespace {

TEST(OptionSpelling, KnowsTheToolsOwnOptionsAndNothingElse) {
  // A value after = counts only for options that take one: --covers=out passes, --json=1 does not.
  // A lone dash is not an option, but two are.
  const struct {
    const char* argument;
    bool option;
  } cases[] = {
      {"--no-covers", true}, {"--json", true},    {"-r", true},           {"-j", true},
      {"-j4", true},         {"--jobs=0", true},  {"--covers=out", true}, {"--files0-from=-", true},
      {"--", true},          {"--json=1", false}, {"--no-cover", false},  {"--verbose", false},
      {"-v", false},         {"-", false},        {"song.mp3", false},    {"Music/--json", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(spellsOption(c.argument), c.option) << c.argument;
}

// Every option --help names, as it spells it, so that a new option cannot be
// left out.
TEST(OptionSpelling, EveryOptionOfTheHelpIsOne) {
  const std::string help = usageText();
  // The dashes must follow a space, a comma or the start, so a hyphen inside a word does not begin
  // a match; group 2 is the option without that leading character.
  const std::regex spelling(R"((^|[ ,])(--?[a-z][a-z0-9-]*))");
  int seen = 0;
  for (std::sregex_iterator it(help.begin(), help.end(), spelling), end; it != end; ++it) {
    EXPECT_TRUE(spellsOption((*it)[2].str())) << (*it)[2].str();
    ++seen;
  }
  // Without this the test would pass if the pattern found nothing.
  EXPECT_GT(seen, 10);
}

TEST(OptionSpelling, TheHintIsForAnOptionThatNamesNoFileWhenNoDashesCameFirst) {
  const std::string missing = "No such file or directory";
  const std::string hinted = missing + " (options come before the first FILE)";
  EXPECT_EQ(withOptionHint(missing, "--no-covers", ENOENT), hinted);
  EXPECT_EQ(withOptionHint(missing, "song.mp3", ENOENT), missing);
  EXPECT_EQ(withOptionHint("Permission denied", "--json", EACCES), "Permission denied");
  setOptionHint(false);
  EXPECT_EQ(withOptionHint(missing, "--no-covers", ENOENT), missing);
  // The switch outlasts the call, so it is put back for tests that run later in the same process.
  setOptionHint(true);
}

}  // namespace
}  // namespace tagprobe
