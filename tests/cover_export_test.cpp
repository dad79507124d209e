/*
 * Checks how a cover is named, which image is taken and what exportCover() writes and reports. The
 * naming and image tests need only tags built in memory. The last test goes through a directory
 * descriptor, first to a directory that exists and then to a removed one, with one pair of streams
 * and one Diagnostics shared by both calls.
 */
#include "cover_export.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <id3v2tag.h>
#include <mp4coverart.h>
#include <mp4item.h>
#include <mp4tag.h>

#include <sstream>

#include "support.h"
#include "unique_fd.h"

namespace tagprobe {
namespace {

using testing_support::readFile;
using testing_support::TempDir;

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
  // In the third row the slash that is the artist becomes the middle one of three underscores,
  // between the two that join the parts. The dots of "../" stay, since without a slash they are
  // just characters of a single file name.
  for (const auto& c : cases) {
    TagLib::ID3v2::Tag tag;
    tag.setTitle(TagLib::String(c.title, TagLib::String::UTF8));
    tag.setArtist(TagLib::String(c.artist, TagLib::String::UTF8));
    tag.setAlbum(TagLib::String(c.album, TagLib::String::UTF8));
    EXPECT_EQ(coverFileName(tag), c.name) << c.title;
  }
}

TEST(CoverFileName, DistinctNonLatinTitlesGiveDistinctNames) {
  // Cut to 8 bits, both would become the same mangled name and share a file.
  TagLib::ID3v2::Tag first, second;
  // The low byte of both code points is 00, which is what makes the pair collide when cut.
  first.setTitle(TagLib::String("Ā", TagLib::String::UTF8));   // U+0100
  second.setTitle(TagLib::String("Ȁ", TagLib::String::UTF8));  // U+0200
  EXPECT_NE(coverFileName(first), coverFileName(second));
}

TEST(Mp4Lines, CoverIsTheFirstImageOrEmpty) {
  TagLib::MP4::Tag tag;
  EXPECT_TRUE(cover(tag).isEmpty());
  TagLib::MP4::CoverArtList covers;
  covers.append(TagLib::MP4::CoverArt(TagLib::MP4::CoverArt::PNG, "first"));
  covers.append(TagLib::MP4::CoverArt(TagLib::MP4::CoverArt::JPEG, "second"));
  // PNG comes before JPEG here, so the expected "first" follows from the order in the list.
  tag.setItem("covr", covers);
  EXPECT_EQ(cover(tag), TagLib::ByteVector("first"));
}

TEST(ExportCover, WritesTheCoverIntoTheGivenDirectoryOrReportsWhyNot) {
  TagLib::MP4::Tag tag;
  tag.setTitle("T");
  TagLib::MP4::CoverArtList covers;
  covers.append(TagLib::MP4::CoverArt(TagLib::MP4::CoverArt::PNG, "image"));
  tag.setItem("covr", covers);

  TempDir dir;
  const UniqueFd dirFd(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY));
  std::ostringstream out, err;
  Diagnostics diagnostics(err);
  exportCover(tag, ReportContext{out, diagnostics, dirFd.get()});
  EXPECT_EQ(out.str(), "cover written to \"T__\"\n");
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(readFile(dir / "T__"), "image");

  // A directory removed while open refuses new entries, even to root.
  ASSERT_EQ(::mkdir((dir / "gone").c_str(), 0755), 0);
  // Opened before the rmdir, the descriptor stays valid without a name, so the failure comes from
  // creating the cover, not from opening the directory.
  const UniqueFd gone(::open((dir / "gone").c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_EQ(::rmdir((dir / "gone").c_str()), 0);
  out.str("");
  exportCover(tag, ReportContext{out, diagnostics, gone.get()});
  // The line on the report appears although the write fails; the diagnostic and anyFailed() are
  // what tell the two outcomes apart.
  EXPECT_EQ(out.str(), "cover written to \"T__\"\n");
  EXPECT_EQ(err.str(), "tagprobe: cannot write cover \"T__\": No such file or directory\n");
  EXPECT_TRUE(diagnostics.anyFailed());
}

}  // namespace
}  // namespace tagprobe
