#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "inputs/path_source.h"
#include "support/support.h"

namespace tagprobe {
namespace {

using testing_support::TempDir;
using testing_support::writeFile;

// The entries a walk of ROOT gives, as "PATH" or "PATH: ERROR", with SWAP
// run after the first.
std::vector<std::string> walk(const std::string& root, const std::function<void()>& swap) {
  PathSource source({root}, true, UniqueFd(), {"mp3"});
  std::vector<std::string> seen;
  PathSource::Entry entry;
  while (source.next(entry) == PathSource::Next::kEntry) {
    seen.push_back(entry.error.empty() ? entry.path : entry.path + ": " + entry.error);
    if (seen.size() == 1) swap();
  }
  return seen;
}

// A folder swapped for a link to another tree after its parent was listed
// is never followed (a link to a folder is not, and one that replaces the
// folder between its look and its open is said to have changed); the walk
// goes on.
TEST(Walk, StaysInItsTreeWhenAFolderIsSwappedForALink) {
  TempDir dir;
  const std::string root = dir / "root";
  ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir / "victim").c_str(), 0755), 0);
  writeFile(dir / "victim/secret.mp3", "x");
  writeFile(root + "/0.mp3", "x");
  ASSERT_EQ(::mkdir((root + "/a").c_str(), 0755), 0);
  writeFile(root + "/a/in.mp3", "x");
  writeFile(root + "/b.mp3", "x");
  const std::vector<std::string> seen = walk(root, [&] {
    ASSERT_EQ(::rename((root + "/a").c_str(), (dir / "moved").c_str()), 0);
    ASSERT_EQ(::symlink("../victim", (root + "/a").c_str()), 0);
  });
  EXPECT_EQ(seen, (std::vector<std::string>{root + "/0.mp3", root + "/b.mp3"}));
}

// An entry removed after it was listed is said, not dropped in silence.
TEST(Walk, AnEntryGoneSinceItWasListedIsSaid) {
  TempDir dir;
  const std::string root = dir / "root";
  ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
  writeFile(root + "/0.mp3", "x");
  writeFile(root + "/1.mp3", "x");
  const std::vector<std::string> seen =
      walk(root, [&] { ASSERT_EQ(::unlink((root + "/1.mp3").c_str()), 0); });
  EXPECT_EQ(seen, (std::vector<std::string>{root + "/0.mp3",
                                            root + "/1.mp3: No such file or directory"}));
}

}  // namespace
}  // namespace tagprobe
