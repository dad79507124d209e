#include "isolation/path_request.h"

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
    std::string path;
  } cases[] = {
      {"an empty path", 0, ""},
      {"one byte", 1, "a"},
      {"any bytes", 2, std::string("a\0b\n\xff\"", 6)},
      {"the largest index", UINT32_MAX, "x.mp3"},
      {"a long path", 7, std::string(1 << 20, 'p')},
  };
  std::string wire;
  for (const auto& c : cases) wire += encodePathRequest(c.index, c.path);
  for (const std::size_t chunk : {std::size_t{1}, std::size_t{5}, wire.size()}) {
    PathRequestReader reader;
    std::size_t next = 0;
    for (std::size_t at = 0; at < wire.size(); at += chunk) {
      reader.append(wire.data() + at, std::min(chunk, wire.size() - at));
      for (PathRequest request; reader.next(request); ++next) {
        ASSERT_LT(next, std::size(cases)) << chunk;
        EXPECT_EQ(request.index, cases[next].index) << cases[next].what;
        EXPECT_EQ(request.path, cases[next].path) << cases[next].what;
      }
    }
    EXPECT_EQ(next, std::size(cases)) << "chunks of " << chunk;
  }
}

TEST(PathRequest, IsOneFrameOfTheIndexAndThePath) {
  std::string expected(8, '\0');
  const std::uint32_t size = 4 + 3;
  const std::uint32_t index = 0x01020304;
  std::memcpy(expected.data(), &size, sizeof size);
  std::memcpy(expected.data() + 4, &index, sizeof index);
  EXPECT_EQ(encodePathRequest(index, "a/b"), expected + "a/b");
}

TEST(PathRequest, AFrameTooShortForAnIndexIsNoneAndTheNextStillArrives) {
  PathRequestReader reader;
  const std::string wire = frame("abc") + encodePathRequest(4, "x");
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
