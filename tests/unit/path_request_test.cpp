#include "wire/path_request.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace tagprobe {
namespace {

TEST(PathRequest, EveryPathArrivesAsItWasSentWhateverTheChunks) {
  const struct {
    const char* what;
    std::uint32_t index;
    std::int64_t size;
    std::string path;
  } cases[] = {
      {"an empty path", 0, 0, ""},
      {"one byte", 1, 1, "a"},
      {"any bytes", 2, 5, std::string("a\0b\n\xff\"", 6)},
      {"the largest index", UINT32_MAX, 6, "x.mp3"},
      {"a long path", 7, INT64_MAX, std::string(1 << 20, 'p')},
  };
  std::string wire;
  for (const auto& c : cases) wire += encodePathRequest(c.index, c.size, c.path);
  for (const std::size_t chunk : {std::size_t{1}, std::size_t{5}, wire.size()}) {
    PathRequestReader reader;
    std::size_t next = 0;
    for (std::size_t at = 0; at < wire.size(); at += chunk) {
      reader.append(wire.data() + at, std::min(chunk, wire.size() - at));
      for (PathRequest request; reader.next(request); ++next) {
        ASSERT_LT(next, std::size(cases)) << chunk;
        EXPECT_EQ(request.index, cases[next].index) << cases[next].what;
        EXPECT_EQ(request.sizeWhenOpened, cases[next].size) << cases[next].what;
        EXPECT_EQ(request.path, cases[next].path) << cases[next].what;
      }
    }
    EXPECT_EQ(next, std::size(cases)) << "chunks of " << chunk;
  }
}

TEST(PathRequest, IsOneFrameOfTheIndexTheSizeAndThePath) {
  std::string expected(16, '\0');
  const std::uint32_t size = 4 + 8 + 3;
  const std::uint32_t index = 0x01020304;
  const std::int64_t fileSize = 0x0102030405060708;
  std::memcpy(expected.data(), &size, sizeof size);
  std::memcpy(expected.data() + 4, &index, sizeof index);
  std::memcpy(expected.data() + 8, &fileSize, sizeof fileSize);
  EXPECT_EQ(encodePathRequest(index, fileSize, "a/b"), expected + "a/b");
}

TEST(PathRequest, AFrameTooShortForItsHeadIsNoneAndTheNextStillArrives) {
  PathRequestReader reader;
  const std::string wire = frame("abcdefghijk") + encodePathRequest(4, 1, "x");
  reader.append(wire.data(), wire.size());
  PathRequest request;
  EXPECT_FALSE(reader.next(request));
  ASSERT_TRUE(reader.next(request));
  EXPECT_EQ(request.index, 4U);
  EXPECT_EQ(request.path, "x");
  EXPECT_FALSE(reader.next(request));
}

}  // namespace
}  // namespace tagprobe
