// Reading a file's pictures, and their words in JSON.
#include "read/pictures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "read/media_reader.h"
#include "report/json_report.h"
#include "support/media_edit.h"
#include "support/support.h"

namespace tagprobe {
namespace {

using testing_support::addApeCover;
using testing_support::addPictures;
using testing_support::copyFixture;
using testing_support::EmbeddedPicture;
using testing_support::TempDir;

// Case does not matter, but the key needs both the opening "Cover Art (" and the closing
// parenthesis to be a cover at all. Words in the parentheses that match no type, or none, give 0,
// which is "other".
TEST(Pictures, NamesTheTypeOfEachCoverItem) {
  const struct {
    const char* key;
    int type;
  } cases[] = {
      {"Cover Art (Front)", 3},
      {"COVER ART (BACK)", 4},
      {"cover art (other)", 0},
      {"Cover Art (Publisher Logotype)", 20},
      {"Cover Art (Lead Artist)", 7},
      {"Cover Art (Something Else)", 0},
      {"Cover Art ()", 0},
      {"Cover Art (Front", kNoPictureType},
      {"Cover Art", kNoPictureType},
      {"Title", kNoPictureType},
      {"", kNoPictureType},
  };
  for (const auto& c : cases) EXPECT_EQ(apePictureType(c.key), c.type) << c.key;
}

// Numbers past the last type, 20, read as "other", while kNoPictureType has no words and gives a
// null pointer that callers must check for.
TEST(Pictures, GivesTheWordsOfEachType) {
  const struct {
    int type;
    const char* name;
  } cases[] = {
      {0, "other"},      {1, "file icon"}, {2, "other file icon"},       {3, "front cover"},
      {4, "back cover"}, {6, "media"},     {17, "bright coloured fish"}, {20, "publisher logotype"},
      {21, "other"},     {255, "other"},   {kNoPictureType, nullptr},
  };
  for (const auto& c : cases) {
    const char* name = pictureTypeName(c.type);
    if (!c.name) {
      EXPECT_EQ(name, nullptr);
    } else {
      ASSERT_NE(name, nullptr) << c.type;
      EXPECT_STREQ(name, c.name) << c.type;
    }
  }
}

TEST(Pictures, OnlyWithDetailsAndWithinTheBounds) {
  TempDir dir;
  const std::string path = copyFixture("base.flac", dir, "many.flac");
  // A description past the bound, ending in two-byte characters.
  std::string longText = "a";
  while (longText.size() <= kMaxPictureText) longText += "é";
  std::vector<EmbeddedPicture> pictures;
  // Runs one past kMaxPictures, so that exactly one picture is left out. The types go round from 0
  // to 20.
  for (std::size_t i = 0; i <= kMaxPictures; ++i) {
    pictures.push_back({static_cast<int>(i % 21), "image/png", i == 0 ? longText : "",
                        "picture " + std::to_string(i)});
  }
  addPictures(path, pictures);

  // Without a depth that asks for them, no pictures are listed.
  EXPECT_TRUE(readFile(path.c_str()).info.pictures.empty());
  const FileRead read = readFile(path.c_str(), {}, ReadDepth::kPictures);
  ASSERT_EQ(read.error, "");
  const MediaInfo& info = read.info;
  ASSERT_EQ(info.pictures.size(), kMaxPictures);
  EXPECT_EQ(info.picturesLeftOut, 1U);
  EXPECT_EQ(info.pictures[0].description, longText.substr(0, kMaxPictureText - 1));
  for (std::size_t i = 0; i < kMaxPictures; ++i) {
    const Picture& picture = info.pictures[i];
    EXPECT_EQ(picture.type, static_cast<int>(i % 21));
    EXPECT_EQ(picture.mime, "image/png");
    EXPECT_EQ(picture.data, "picture " + std::to_string(i));
    EXPECT_EQ(picture.size, picture.data.size());
    EXPECT_TRUE(picture.carried());
  }
  EXPECT_EQ(info.pictures[1].sha256,
            "2dabd364013897cccceb7b1526cffb689610f8202cff6b4a8c387525982ad437");

  // Listed alike for JSON, but without the bytes only writing them needs.
  const MediaInfo listed = readFile(path.c_str(), {}, ReadDepth::kEverything).info;
  // The size and the digest must still describe the whole picture although its bytes are not kept,
  // so the size cannot be taken from the data here.
  ASSERT_EQ(listed.pictures.size(), kMaxPictures);
  EXPECT_EQ(listed.picturesLeftOut, 1U);
  for (std::size_t i = 0; i < kMaxPictures; ++i) {
    EXPECT_EQ(listed.pictures[i].data, "") << i;
    EXPECT_EQ(listed.pictures[i].size, info.pictures[i].size) << i;
    EXPECT_EQ(listed.pictures[i].sha256, info.pictures[i].sha256) << i;
  }
}

// The ID3v2 picture comes first, whatever its type. An APE cover has no MIME type of its own to
// give, so that field stays empty. The last cover's data holds a NUL, which must not end it: all
// three bytes have to come back, and the description stays apart from them.
TEST(Pictures, AnMp3GivesItsId3v2PicturesAndThenItsApeCovers) {
  TempDir dir;
  const std::string path = copyFixture("base.mp3", dir, "a.mp3");
  addPictures(path, {{4, "image/jpeg", "back", "B"}});
  addApeCover(path, "Cover Art (Front)", "", "F");
  addApeCover(path, "Cover Art (Media)", "disc", std::string("M\0M", 3));
  const MediaInfo info = readFile(path.c_str(), {}, ReadDepth::kPictures).info;
  // Stops here on a wrong count, since the loop below indexes the pictures by the expected list.
  ASSERT_EQ(info.pictures.size(), 3U);
  // APE items come in the order of their keys.
  const struct {
    int type;
    const char* mime;
    const char* description;
    std::string data;
  } expected[] = {{4, "image/jpeg", "back", "B"}, {3, "", "", "F"}, {6, "", "disc", {"M\0M", 3}}};
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(info.pictures[i].type, expected[i].type) << i;
    EXPECT_EQ(info.pictures[i].mime, expected[i].mime) << i;
    EXPECT_EQ(info.pictures[i].description, expected[i].description) << i;
    EXPECT_EQ(info.pictures[i].data, expected[i].data) << i;
  }
}

}  // namespace
}  // namespace tagprobe
