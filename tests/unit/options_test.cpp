/*
 * Checks spellsOption against a table and against the words of usageText, then the advice
 * withOptionHint appends to a reason. Here the hint gets only the reason's text and the argument,
 * no errno.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <sstream>
#include <string>

#include "command/options.h"

namespace tagprobe {
namespace {

TEST(OptionSpelling, KnowsTheToolsOwnOptionsAndNothingElse) {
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
  std::istringstream help(usageText());
  int seen = 0;
  for (std::string word; help >> word;) {
    // Help may list spellings as "-r, ", and splitting at white space leaves the comma on the
    // word.
    if (word.back() == ',') word.pop_back();
    const std::size_t letter = word.find_first_not_of('-');
    // Passes over words with no leading dash (0), more than two, or nothing but dashes (npos), and
    // those whose first other character is not a lowercase letter. The npos test must precede
    // word[letter], which would otherwise index past the end.
    if (letter == 0 || letter > 2 || letter == std::string::npos ||
        !std::islower(static_cast<unsigned char>(word[letter]))) {
      continue;
    }
    EXPECT_TRUE(spellsOption(word)) << word;
    ++seen;
  }
  // Guards against a loop that skipped every word and so checked nothing.
  EXPECT_GT(seen, 10);
}

TEST(OptionSpelling, TheHintIsForAnOptionThatNamesNoFile) {
  const std::string missing = "No such file or directory";
  const std::string hinted = missing + " (options come before the first FILE)";
  EXPECT_EQ(withOptionHint(missing, "--no-covers"), hinted);
  EXPECT_EQ(withOptionHint(missing, "song.mp3"), missing);
  // An option's spelling alone is not enough: with a reason other than the missing file, the text
  // comes back unchanged.
  EXPECT_EQ(withOptionHint("Permission denied", "--json"), "Permission denied");
}

}  // namespace
}  // namespace tagprobe
