// The README's recipes, run as written over a small collection: a recipe
// that stopped working would fail here.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <id3v2tag.h>
#include <tpropertymap.h>

#include "support/media_edit.h"
#include "support/support.h"

namespace {

using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

// The commands of the README's section "Recipes", in order.
std::vector<std::string> recipes() {
  std::istringstream readme(readFile(testing_support::sourceFile("README.md")));
  std::vector<std::string> commands;
  bool inSection = false;
  bool inBlock = false;
  for (std::string line; std::getline(readme, line);) {
    // Matching at position 0 takes second-level headings alone: "### " has a third # where the
    // space should be, so a subheading leaves the section open. The next "## " heading closes it.
    if (line.rfind("## ", 0) == 0) inSection = line == "## Recipes";
    if (!inSection) continue;
    if (line == "```sh") {
      inBlock = true;
      // An empty command is added as the block opens, so back() has a string to extend when the
      // block's lines arrive.
      commands.emplace_back();
    } else if (line == "```") {
      inBlock = false;
    } else if (inBlock) {
      // getline drops the newline. It is put back so that a recipe of several lines reaches the
      // shell as several lines.
      commands.back() += line + "\n";
    }
  }
  return commands;
}

// Runs COMMAND with sh in DIR, the tool first on the PATH; its standard
// output. The shell is to end with STATUS.
std::string run(const std::string& command, const TempDir& dir, int status) {
  // The recipe goes through a file, not into the command line below, so its own quotes and dollar
  // signs need no second quoting.
  writeFile(dir / "recipe.sh", command);
  const std::string tool = testing_support::toolBinary();
  const std::string folder = tool.substr(0, tool.rfind('/'));
  // The folder is put in front of the PATH, so a recipe that calls the tool by its bare name gets
  // the one under test and not an installed one. $PATH is left for the shell to expand.
  const std::string shell = "cd '" + dir.path() + "' && PATH='" + folder +
                            "':\"$PATH\" sh recipe.sh >recipe.out 2>recipe.err";
  // system returns a wait status, not an exit status, so it has to be taken apart with the W
  // macros.
  const int ended = std::system(shell.c_str());
  EXPECT_TRUE(WIFEXITED(ended)) << command;
  EXPECT_EQ(WEXITSTATUS(ended), status) << command << readFile(dir / "recipe.err");
  return readFile(dir / "recipe.out");
}

TEST(Recipes, EachOfTheReadmeDoesWhatItSays) {
  if (std::system("command -v jq >/dev/null 2>&1") != 0) GTEST_SKIP() << "no jq here";
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "Music").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir / "Music/a").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir / "Music/b").c_str(), 0755), 0);
  testing_support::copyFixture("tagged.m4a", dir, "Music/a/tagged.m4a");
  testing_support::copyFixture("base.mp3", dir, "Music/b/base.mp3");
  // This is the one file given an album artist, so the recipe that looks for files without one
  // must leave it out. The quotes in its title must come out doubled in the CSV.
  testing_support::makeMp3(dir, "Music/b/full.mp3", [](TagLib::ID3v2::Tag& tag) {
    TagLib::PropertyMap properties;
    properties["ALBUMARTIST"] = TagLib::StringList(testing_support::utf8("Various"));
    properties["TITLE"] = TagLib::StringList(testing_support::utf8("A \"quoted\" title"));
    tag.setProperties(properties);
  });
  writeFile(dir / "Music/b/notes.mp3", "hello\n");
  const std::vector<std::string> commands = recipes();
  // Rows pair with the README's blocks by position, so a recipe added, removed or moved there
  // needs the same change here. The first two print nothing because their output goes to
  // report.txt and report.jsonl, which are checked after the loop.
  const std::vector<std::pair<std::string, int>> expected = {
      // The whole tree into a file, and the M4A files find finds as JSON.
      {"", 1},
      {"", 0},
      // CSV: notes.mp3 fails.
      {"path,artist,album,title,lengthMs\r\n"
       "Music/a/tagged.m4a,Some Artist,An Album,Independent Title,628\r\n"
       "Music/b/base.mp3,,,,648\r\n"
       "Music/b/full.mp3,,,\"A \"\"quoted\"\" title\",648\r\n"
       "Music/b/notes.mp3,,,,0\r\n",
       1},
      // No album artist
      {"Music/a/tagged.m4a\nMusic/b/base.mp3\nMusic/b/notes.mp3\n", 0},
      // Under 192 kb/s
      {"19 kb/s  Music/a/tagged.m4a\n8 kb/s  Music/b/base.mp3\n8 kb/s  Music/b/full.mp3\n", 0},
      // Broken files
      {"Music/b/notes.mp3: the metadata library found no audio in it\n", 0},
      // Pictures
      {"art/Music%2Fa%2Ftagged.m4a.1.png  cover  95 bytes\n", 0},
  };
  // This must stop the test on a mismatch, since the loop indexes expected by the position of the
  // command.
  ASSERT_EQ(commands.size(), expected.size());
  for (std::size_t i = 0; i < commands.size(); ++i) {
    EXPECT_EQ(run(commands[i], dir, expected[i].second), expected[i].first) << commands[i];
  }
  const std::string report = readFile(dir / "report.txt");
  std::size_t from = 0;
  for (const char* path :
       {"Music/a/tagged.m4a", "Music/b/base.mp3", "Music/b/full.mp3", "Music/b/notes.mp3"}) {
    // Each search starts one character past the banner found before, so a path that is there but
    // out of order fails too.
    const std::size_t banner = report.find(
        std::string("******************** \"") + path + "\" ********************\n", from);
    ASSERT_NE(banner, std::string::npos) << path << " in order in\n" << report;
    from = banner + 1;
  }
  const std::string json = readFile(dir / "report.jsonl");
  // Finding the prefix at 0 and exactly one newline in the file means that the M4A is the single
  // record, with none for the MP3 files.
  EXPECT_EQ(json.rfind("{\"path\":\"Music/a/tagged.m4a\",", 0), 0U) << json;
  EXPECT_EQ(std::count(json.begin(), json.end(), '\n'), 1) << json;
  // The recipe's printed line gives just a name and a size; this compares the extracted picture
  // byte for byte. The slashes of the path are written as %2F, which keeps the picture directly in
  // art.
  EXPECT_EQ(readFile(dir / "art/Music%2Fa%2Ftagged.m4a.1.png"),
            readFile(testing_support::fixture("cover.png")));
}

}  // namespace
