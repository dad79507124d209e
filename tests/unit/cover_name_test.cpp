/*
 * Checks that a cover's file name is the title, artist and album joined by underscores, with
 * slashes and zero bytes replaced so that the name stays a single path component.
 */
#include "report/cover_name.h"

#include <gtest/gtest.h>

#include <string>

namespace tagprobe {
namespace {

TagFields names(const std::string& title, const std::string& artist, const std::string& album) {
  TagFields tag;
  tag.title = title;
  tag.artist = artist;
  tag.album = album;
  return tag;
}

TEST(CoverName, JoinsTitleArtistAlbumAndReplacesSeparators) {
  // Dots, blanks and non-ASCII text stay: "../../etc/passwd" becomes ".._.._etc_passwd". Empty
  // fields keep their underscores.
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

}  // namespace
}  // namespace tagprobe
