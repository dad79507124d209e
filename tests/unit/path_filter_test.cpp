/*
 * Checks how globs select files and folders during a walk. One table feeds single globs to the
 * static matcher, each with a path and whether it is a folder. The second test builds whole
 * filters from an exclude list and an include list, and asks what they keep.
 */
#include "inputs/path_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tagprobe {
namespace {

TEST(PathFilter, AGlobMatchesTheNameOrWithASlashThePathBelow) {
  const struct {
    const char* glob;
    const char* below;
    bool folder;
    bool matches;
  } cases[] = {
      // No slash: the name, at any depth.
      {"._*", "._x.mp3", false, true},
      {"._*", "a/b/._x.mp3", false, true},
      {"._*", "a/._b/x.mp3", false, false},
      {"*.m4a", "a/x.M4A", false, false},
      {"*.m4a", "a.m4a/x.mp3", false, false},
      {"[ab]?.mp3", "a1.mp3", false, true},
      // A slash: the whole path below, "*" stopping at slashes.
      {"a/*.mp3", "a/x.mp3", false, true},
      {"a/*.mp3", "a/b/x.mp3", false, false},
      {"a/*.mp3", "z/a/x.mp3", false, false},
      {"a/**.mp3", "a/b/c/x.mp3", false, true},
      {"**/live/*", "x/y/live/z.mp3", false, true},
      {"/a/*.mp3", "a/x.mp3", false, true},
      {"a/*.mp3", "./a/x.mp3", false, true},
      // A trailing slash: folders only.
      {".git/", ".git", true, true},
      {".git/", ".git", false, false},
      {"@eaDir", "x/@eaDir", true, true},
  };
  for (const auto& c : cases) {
    const std::string below = c.below;
    // Without a slash, rfind gives npos, and npos + 1 wraps to 0, so "a.mp3" is its own name;
    // "a/b/._x.mp3" gives "._x.mp3".
    const std::string name = below.substr(below.rfind('/') + 1);
    EXPECT_EQ(PathFilter::matches(c.glob, name, below, c.folder), c.matches)
        << c.glob << " " << c.below;
  }
}

TEST(PathFilter, ExcludesWinAndIncludesChooseFilesOnly) {
  const PathFilter none;
  EXPECT_FALSE(none.any());
  EXPECT_TRUE(none.keepsFile("x.mp3", "x.mp3"));
  const PathFilter filter({"._*", "old/"}, {"*.m4a", "*.flac"});
  EXPECT_TRUE(filter.any());
  EXPECT_TRUE(filter.keepsFile("a.m4a", "x/a.m4a"));
  EXPECT_FALSE(filter.keepsFile("a.mp3", "x/a.mp3"));
  // This name fits the include "*.m4a" as well as the exclude "._*", so it shows which list wins.
  EXPECT_FALSE(filter.keepsFile("._a.m4a", "x/._a.m4a"));
  // No include matches "new", yet it is kept: otherwise the files below it could never be reached.
  EXPECT_TRUE(filter.keepsFolder("new", "x/new"));
  EXPECT_FALSE(filter.keepsFolder("old", "x/old"));
  EXPECT_FALSE(filter.keepsFolder("._cache", "._cache"));
  // A file named as a folder glob is no folder.
  EXPECT_TRUE(PathFilter({"old/"}, {}).keepsFile("old", "old"));
}

}  // namespace
}  // namespace tagprobe
