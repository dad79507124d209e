/*
 * Checks the text that printTagBlock() writes for a tag: a heading, then seven labelled lines in a
 * fixed order, with values in double quotes as plain UTF-8. The tests build ID3v2 tags in memory,
 * with no file involved, and compare the text that tagBlock() returns.
 */
#include "tag_block.h"

#include <gtest/gtest.h>

#include <id3v2tag.h>
#include <mp4tag.h>

#include <sstream>

#include "support.h"

namespace tagprobe {
namespace {

// The encoding has to be named, because TagLib reads a plain char string as Latin-1 by default.
TagLib::String utf8(const char* text) { return TagLib::String(text, TagLib::String::UTF8); }

std::string tagBlock(const TagLib::Tag& tag) {
  std::ostringstream out, err;
  Diagnostics diagnostics(err);
  printTagBlock(tag, ReportContext{out, diagnostics});
  // Printing a tag must give no diagnostics, which this checks for each test that calls the
  // helper.
  EXPECT_EQ(err.str(), "");
  return out.str();
}

TEST(TagBlock, EmptyTagStillPrintsAllSevenLines) {
  const TagLib::ID3v2::Tag tag;
  EXPECT_EQ(tagBlock(tag), testing_support::emptyTagBlock());
}

TEST(TagBlock, FieldsInOrderWithCommentBetweenYearAndTrack) {
  TagLib::ID3v2::Tag tag;
  tag.setTitle("T");
  tag.setArtist("Ar");
  tag.setAlbum("Al");
  // The largest 32-bit unsigned value; printed through a signed int it would come out as -1.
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
  // Quotes and line breaks pass through unchanged, so this one field spans two lines of the block.
  tag.setComment(utf8("say \"hi\"\nsecond line"));
  const std::string block = tagBlock(tag);
  EXPECT_NE(block.find("title    - \"Привет мир\"\n"), std::string::npos) << block;
  EXPECT_NE(block.find("artist   - \"日本語 🎵\"\n"), std::string::npos) << block;
  EXPECT_NE(block.find("album    - \"Café\"\n"), std::string::npos) << block;
  EXPECT_NE(block.find("comment  - \"say \"hi\"\nsecond line\"\n"), std::string::npos) << block;
}

}  // namespace
}  // namespace tagprobe
