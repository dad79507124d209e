#include "write/cover_export.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "common/unique_fd.h"
#include "support/support.h"

namespace tagprobe {
namespace {

using testing_support::readFile;
using testing_support::TempDir;

TagFields names(const std::string& title, const std::string& artist, const std::string& album) {
  TagFields tag;
  tag.title = title;
  tag.artist = artist;
  tag.album = album;
  return tag;
}

TEST(CoverFileName, JoinsTitleArtistAlbumAndReplacesSeparators) {
  const struct {
    std::string title, artist, album, name;
  } cases[] = {
      {"", "", "", "__"},
      {"Song", "Band", "Record", "Song_Band_Record"},
      {"AC/DC", "/", "../../etc/passwd", "AC_DC___.._.._etc_passwd"},
      {std::string("a\0b", 3), "", "", "a_b__"},
      {"Привет мир", "日本", "🎵", "Привет мир_日本_🎵"},
      {"with blanks", " ", "x.png", "with blanks_ _x.png"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(coverFileName(names(c.title, c.artist, c.album)), c.name) << c.title;
  }
}

TEST(ExportCover, WritesTheCoverIntoTheGivenDirectoryOrReportsWhyNot) {
  TempDir dir;
  const UniqueFd dirFd(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY));
  std::ostringstream err;
  Diagnostics diagnostics(err);
  exportCover("T__", "image", coversIn(dirFd.get()), diagnostics);
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(readFile(dir / "T__"), "image");

  // A directory removed while open refuses new entries, even to root.
  ASSERT_EQ(::mkdir((dir / "gone").c_str(), 0755), 0);
  const UniqueFd gone(::open((dir / "gone").c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_EQ(::rmdir((dir / "gone").c_str()), 0);
  exportCover("T__", "image", coversIn(gone.get()), diagnostics);
  EXPECT_EQ(err.str(), "tagprobe: cannot write cover \"T__\": No such file or directory\n");
  EXPECT_TRUE(diagnostics.anyFailed());
}

}  // namespace
}  // namespace tagprobe
