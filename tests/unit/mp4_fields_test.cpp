/*
 * Fills MP4 tags in memory, without any file, and checks what readMp4Fields makes of their items.
 * Absent items must give empty text or 0, several composers are joined into one text, and numbers
 * are taken as unsigned 16-bit values.
 */
#include "read/mp4_fields.h"

#include <gtest/gtest.h>

#include <mp4coverart.h>
#include <mp4item.h>

#include "support/media_edit.h"

namespace tagprobe {
namespace {

using testing_support::utf8;

TEST(Mp4Fields, AbsentItemsGiveEmptyTextZeroAndNoCover) {
  const Mp4Fields fields = readMp4Fields(TagLib::MP4::Tag());
  EXPECT_EQ(fields.grouping, "");
  EXPECT_EQ(fields.composer, "");
  EXPECT_EQ(fields.disk, 0U);
  EXPECT_EQ(fields.bpm, 0U);
  EXPECT_EQ(fields.cover, "");
}

TEST(Mp4Fields, ReadsTheItemsByAtomName) {
  TagLib::MP4::Tag tag;
  tag.setItem("\251grp", TagLib::StringList(utf8("Группа")));
  TagLib::StringList composers;
  composers.append("Lennon");
  composers.append("McCartney");
  tag.setItem("\251wrt", composers);
  // A pair, disc 2 of 5; only the first number reaches the disk field.
  tag.setItem("disk", TagLib::MP4::Item(2, 5));
  tag.setItem("tmpo", TagLib::MP4::Item(128));
  TagLib::MP4::CoverArtList covers;
  covers.append(TagLib::MP4::CoverArt(TagLib::MP4::CoverArt::PNG, "first"));
  // With two covers the first one's bytes are kept, whatever the format of the second.
  covers.append(TagLib::MP4::CoverArt(TagLib::MP4::CoverArt::JPEG, "second"));
  tag.setItem("covr", covers);
  const Mp4Fields fields = readMp4Fields(tag);
  EXPECT_EQ(fields.grouping, "Группа");
  EXPECT_EQ(fields.composer, "Lennon, McCartney");  // several values joined
  EXPECT_EQ(fields.disk, 2U);
  EXPECT_EQ(fields.bpm, 128U);
  EXPECT_EQ(fields.cover, "first");
}

TEST(Mp4Fields, SixteenBitNumbersAreUnsigned) {
  // The library reads both as signed 16-bit values: 65535 arrives as -1.
  TagLib::MP4::Tag tag;
  tag.setItem("disk", TagLib::MP4::Item(-1, -1));
  tag.setItem("tmpo", TagLib::MP4::Item(-1));
  EXPECT_EQ(readMp4Fields(tag).disk, 65535U);
  EXPECT_EQ(readMp4Fields(tag).bpm, 65535U);
  // The lowest signed value checks the other end of the wrap: -32768 + 65536 = 32768, just as -1
  // becomes 65535.
  tag.setItem("tmpo", TagLib::MP4::Item(-32768));
  EXPECT_EQ(readMp4Fields(tag).bpm, 32768U);
}

}  // namespace
}  // namespace tagprobe
