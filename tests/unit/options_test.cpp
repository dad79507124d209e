#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "command/options.h"

namespace tagprobe {
namespace {

// Every option --help names, as it spells it, so that a new option cannot be
// left out.
TEST(Options, EveryOptionOfTheHelpIsOne) {
  std::istringstream help(usageText());
  int seen = 0;
  for (std::string word; help >> word;) {
    while (!word.empty() && std::string(",.;:)").find(word.back()) != std::string::npos) {
      word.pop_back();
    }
    const std::size_t letter = word.find_first_not_of('-');
    if (letter == 0 || letter > 2 || letter == std::string::npos ||
        !std::islower(static_cast<unsigned char>(word[letter]))) {
      continue;
    }
    // Given alone, an option is known: at worst it lacks its value.
    std::string arg = word.substr(0, word.find_first_of("[="));
    char program[] = "tagprobe";
    char* argv[] = {program, arg.data(), nullptr};
    const std::string error = parseOptions(2, argv).error;
    EXPECT_TRUE(error.empty() || error.find("requires an argument") != std::string::npos)
        << word << ": " << error;
    ++seen;
  }
  EXPECT_GT(seen, 10);
}

// Options anywhere among the files, as GNU tools take them; "--" ends them;
// POSIXLY_CORRECT ends them at the first file.
TEST(Options, OptionsComeAnywhereUntilDashesOrTheFirstFileUnderPosix) {
  const struct {
    std::vector<std::string> args;
    bool posix;
    bool json;
    bool recursive;
    std::vector<std::string> paths;
  } cases[] = {
      {{"a.mp3", "--json"}, false, true, false, {"a.mp3"}},
      {{"a.mp3", "-r", "b", "--json", "c"}, false, true, true, {"a.mp3", "b", "c"}},
      {{"a.mp3", "--", "--json", "-r"}, false, false, false, {"a.mp3", "--json", "-r"}},
      {{"--", "-x.mp3"}, false, false, false, {"-x.mp3"}},
      {{"-r", "a.mp3", "--json"}, true, false, true, {"a.mp3", "--json"}},
      {{"a.mp3", "--", "b"}, true, false, false, {"a.mp3", "--", "b"}},
      // "-" is a file, never an option.
      {{"-", "--json"}, false, true, false, {"-"}},
  };
  for (const auto& c : cases) {
    if (c.posix) ::setenv("POSIXLY_CORRECT", "1", 1);
    std::vector<std::string> words = c.args;
    std::vector<char*> argv;
    std::string program = "tagprobe";
    argv.push_back(program.data());
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const ParsedOptions parsed = parseOptions(static_cast<int>(argv.size() - 1), argv.data());
    ::unsetenv("POSIXLY_CORRECT");
    const std::string shown = c.args.front() + " " + c.args.back();
    EXPECT_EQ(parsed.error, "") << shown;
    EXPECT_EQ(parsed.options.json, c.json) << shown;
    EXPECT_EQ(parsed.options.recursive, c.recursive) << shown;
    EXPECT_EQ(std::vector<std::string>(parsed.options.paths.begin(), parsed.options.paths.end()),
              c.paths)
        << shown;
  }
}

}  // namespace
}  // namespace tagprobe
