#include "common/image_bounds.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace tagprobe {
namespace {

// A cover or picture of up to the file's own size may be stored in it; one
// byte more cannot, and is refused with its bytes dropped, whether the
// record carried them or only listed their size.
TEST(ImageBounds, AnImageLargerThanItsFileIsRefusedAndItsBytesDropped) {
  const struct {
    const char* name;
    std::uint64_t fileBytes;
    std::size_t imageBytes;
    bool carried;  // the picture's bytes came with its record
    bool refused;
  } cases[] = {
      {"as large as the file", 100, 100, true, false},
      {"a byte larger", 100, 101, true, true},
      {"any image of an empty file", 0, 1, true, true},
      {"no image at all", 0, 0, true, false},
      {"listed only, larger", 100, 101, false, true},
      {"listed only, within", 100, 99, false, false},
  };
  for (const auto& c : cases) {
    FileRead read;
    read.fileBytes = c.fileBytes;
    read.info.recognised = true;
    read.info.tag = TagFields{};
    read.info.mp4 = Mp4Fields{};
    read.info.mp4->cover = std::string(c.imageBytes, 'c');
    Picture picture;
    picture.size = static_cast<std::uint32_t>(c.imageBytes);
    if (c.carried) picture.data = std::string(c.imageBytes, 'p');
    read.info.pictures = {picture, Picture{}};
    refuseImagesLargerThanFile(read);
    const Mp4Fields& mp4 = *read.info.mp4;
    EXPECT_EQ(mp4.coverRefused, c.refused ? c.imageBytes : 0) << c.name;
    EXPECT_EQ(mp4.cover.size(), c.refused ? 0 : c.imageBytes) << c.name;
    EXPECT_EQ(mp4.coverBytes(), c.imageBytes) << c.name;
    EXPECT_EQ(read.info.pictures[0].refused, c.refused) << c.name;
    EXPECT_EQ(read.info.pictures[0].data.size(), c.refused || !c.carried ? 0 : c.imageBytes)
        << c.name;
    EXPECT_EQ(read.info.pictures[0].size, c.imageBytes) << c.name;
    EXPECT_EQ(read.info.pictures[0].carried(), c.carried && !c.refused) << c.name;
    EXPECT_FALSE(read.info.pictures[1].refused) << c.name;
  }
}

TEST(ImageBounds, TheReasonGivesBothSizes) {
  EXPECT_EQ(largerThanFileText(9000, 8600),
            "at 9000 bytes it is larger than the file it came from (8600 bytes)");
}

}  // namespace
}  // namespace tagprobe
