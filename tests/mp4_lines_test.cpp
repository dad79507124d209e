/*
 * Checks how MP4 items become report lines, using tags filled in memory by setItem(). mp4Lines()
 * captures all four lines for whole-text checks, while composer(), disk() and bpm() are called
 * directly where a single value matters.
 */
#include "mp4_lines.h"

#include <gtest/gtest.h>

#include <mp4item.h>

#include <sstream>

namespace tagprobe {
namespace {

// The encoding must be named, because TagLib reads a plain char string as Latin-1 and would garble
// the Cyrillic text.
TagLib::String utf8(const char* text) { return TagLib::String(text, TagLib::String::UTF8); }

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
  // The octal escape \251 is the single byte 0xA9 that starts the atom name.
  tag.setItem("\251grp", TagLib::StringList(utf8("Группа")));
  tag.setItem("\251wrt", TagLib::StringList("Composer"));
  // A pair, 2 of 5: only the first number is printed.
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
  // The lowest signed value: -32768 + 65536 = 32768.
  tag.setItem("tmpo", TagLib::MP4::Item(-32768));
  EXPECT_EQ(bpm(tag), 32768U);
}

}  // namespace
}  // namespace tagprobe
