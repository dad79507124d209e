#include "tag_block.h"

#include <gtest/gtest.h>

#include <id3v2tag.h>
#include <mp4tag.h>

#include <sstream>

#include "mp4_lines.h"

namespace tagprobe {
namespace {

TagLib::String utf8(const char* text) { return TagLib::String(text, TagLib::String::UTF8); }

std::string tagBlock(const TagLib::Tag& tag) {
  std::ostringstream out, err;
  Diagnostics diagnostics(err);
  printTagBlock(tag, out, diagnostics);
  EXPECT_EQ(err.str(), "");
  return out.str();
}

TEST(TagBlock, EmptyTagStillPrintsAllSevenLines) {
  const TagLib::ID3v2::Tag tag;
  EXPECT_EQ(tagBlock(tag),
            "-- TAG --\n"
            "title    - \"\"\n"
            "artist   - \"\"\n"
            "album    - \"\"\n"
            "year     - \"0\"\n"
            "comment  - \"\"\n"
            "track    - \"0\"\n"
            "genre    - \"\"\n");
}

TEST(TagBlock, FieldsInOrderWithCommentBetweenYearAndTrack) {
  TagLib::ID3v2::Tag tag;
  tag.setTitle("T");
  tag.setArtist("Ar");
  tag.setAlbum("Al");
  tag.setYear(4294967295U);
  tag.setComment("C");
  tag.setTrack(12);
  tag.setGenre("G");
  EXPECT_EQ(tagBlock(tag),
            "-- TAG --\n"
            "title    - \"T\"\n"
            "artist   - \"Ar\"\n"
            "album    - \"Al\"\n"
            "year     - \"4294967295\"\n"
            "comment  - \"C\"\n"
            "track    - \"12\"\n"
            "genre    - \"G\"\n");
}

TEST(TagBlock, TextIsUtf8AndUnescaped) {
  TagLib::ID3v2::Tag tag;
  tag.setTitle(utf8("Привет мир"));
  tag.setArtist(utf8("日本語 🎵"));
  tag.setAlbum(utf8("Café"));
  tag.setComment(utf8("say \"hi\"\nsecond line"));
  const std::string block = tagBlock(tag);
  EXPECT_NE(block.find("title    - \"Привет мир\"\n"), std::string::npos) << block;
  EXPECT_NE(block.find("artist   - \"日本語 🎵\"\n"), std::string::npos) << block;
  EXPECT_NE(block.find("album    - \"Café\"\n"), std::string::npos) << block;
  EXPECT_NE(block.find("comment  - \"say \"hi\"\nsecond line\"\n"), std::string::npos) << block;
}

std::string mp4Lines(const TagLib::MP4::Tag& tag) {
  std::ostringstream out;
  printMp4Lines(tag, out);
  return out.str();
}

TEST(Mp4Lines, AbsentItemsGiveEmptyTextAndZero) {
  const TagLib::MP4::Tag tag;
  EXPECT_EQ(mp4Lines(tag),
            "grouping - \"\"\n"
            "composer - \"\"\n"
            "disk     - \"0\"\n"
            "bpm      - \"0\"\n");
}

TEST(Mp4Lines, ReadsTheItemsByAtomName) {
  TagLib::MP4::Tag tag;
  tag.setItem("\251grp", TagLib::StringList(utf8("Группа")));
  tag.setItem("\251wrt", TagLib::StringList("Composer"));
  tag.setItem("disk", TagLib::MP4::Item(2, 5));
  tag.setItem("tmpo", TagLib::MP4::Item(128));
  EXPECT_EQ(mp4Lines(tag),
            "grouping - \"Группа\"\n"
            "composer - \"Composer\"\n"
            "disk     - \"2\"\n"
            "bpm      - \"128\"\n");
}

TEST(Mp4Lines, SeveralValuesAreJoinedWithComma) {
  TagLib::MP4::Tag tag;
  TagLib::StringList composers;
  composers.append("Lennon");
  composers.append("McCartney");
  tag.setItem("\251wrt", composers);
  EXPECT_EQ(composer(tag), "Lennon, McCartney");
}

TEST(Mp4Lines, SixteenBitNumbersAreUnsigned) {
  // The library reads both as signed 16-bit values: 65535 arrives as -1.
  TagLib::MP4::Tag tag;
  tag.setItem("disk", TagLib::MP4::Item(-1, -1));
  tag.setItem("tmpo", TagLib::MP4::Item(-1));
  EXPECT_EQ(disk(tag), 65535U);
  EXPECT_EQ(bpm(tag), 65535U);
  tag.setItem("tmpo", TagLib::MP4::Item(-32768));
  EXPECT_EQ(bpm(tag), 32768U);
}

TEST(Mp4Lines, CoverIsTheFirstImageOrEmpty) {
  TagLib::MP4::Tag tag;
  EXPECT_TRUE(cover(tag).isEmpty());
  TagLib::MP4::CoverArtList covers;
  covers.append(TagLib::MP4::CoverArt(TagLib::MP4::CoverArt::PNG, "first"));
  covers.append(TagLib::MP4::CoverArt(TagLib::MP4::CoverArt::JPEG, "second"));
  tag.setItem("covr", covers);
  EXPECT_EQ(cover(tag), TagLib::ByteVector("first"));
}

}  // namespace
}  // namespace tagprobe
