/*
 * Checks the encoding of path requests and the reader that recovers them from a byte stream.
 * Requests are encoded, joined and fed back in pieces, then compared with what was sent. Other
 * tests build the bytes by hand, so that an encoder and decoder wrong in the same way would still
 * be noticed, and hold the field list against the documentation.
 */
#include "wire/path_request.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/support.h"

namespace tagprobe {
namespace {

// Copies the bytes as they lie in memory, so the expected integers are in the host's byte order.
std::string u32(std::uint32_t value) { return std::string(reinterpret_cast<char*>(&value), 4); }
std::string u64(std::uint64_t value) { return std::string(reinterpret_cast<char*>(&value), 8); }

TEST(PathRequest, EveryRequestArrivesAsItWasSentWhateverTheChunks) {
  std::mt19937_64 random(41);
  std::vector<PathRequest> sent = {
      {FileId{0}, 0, ""},
      {FileId{UINT64_MAX}, INT64_MAX, std::string(kMostRequestPath, 'p')},
      {FileId{7}, INT64_MIN, std::string("a\0b\n\xff\"", 6)},
  };
  for (int k = 0; k < 200; ++k) {
    std::string path(random() % 40, '\0');
    for (char& byte : path) byte = static_cast<char>(random());
    sent.push_back({FileId{random()}, static_cast<std::int64_t>(random()), path});
  }
  std::string wire;
  for (const PathRequest& request : sent) wire += encodePathRequest(request);
  // Chunks of 1 and 5 split the length prefix and the fields; the last size delivers all the
  // requests in one append.
  for (const std::size_t chunk : {std::size_t{1}, std::size_t{5}, wire.size()}) {
    PathRequestReader reader;
    std::size_t next = 0;
    for (std::size_t at = 0; at < wire.size(); at += chunk) {
      reader.append(wire.data() + at, std::min(chunk, wire.size() - at));
      // One append may complete no request or several, so the reader is drained each time, while
      // next keeps counting across appends.
      for (PathRequest request; reader.next(request); ++next) {
        ASSERT_LT(next, sent.size()) << chunk;
        EXPECT_EQ(request.file, sent[next].file) << next;
        EXPECT_EQ(request.sizeWhenOpened, sent[next].sizeWhenOpened) << next;
        EXPECT_EQ(request.path, sent[next].path) << next;
      }
    }
    EXPECT_EQ(next, sent.size()) << "chunks of " << chunk;
  }
}

TEST(PathRequest, IsOneFrameOfTheFileTheSizeAndThePath) {
  // The payload is 8 + 8 + 4 + 3 = 23 bytes, and the prefix holds 23, not counting its own 4.
  const std::string payload = u64(0x0102030405060708) + u64(0x1112131415161718) + u32(3) + "a/b";
  EXPECT_EQ(encodePathRequest({FileId{0x0102030405060708}, 0x1112131415161718, "a/b"}),
            u32(static_cast<std::uint32_t>(payload.size())) + payload);
}

TEST(PathRequest, AnythingButAWholeRequestIsNone) {
  // The decoder takes the payload alone, so the 4-byte length prefix is cut off.
  const std::string good = encodePathRequest({FileId{4}, 1, "x"}).substr(4);
  ASSERT_TRUE(decodePathRequest(good));
  for (std::size_t size = 0; size < good.size(); ++size) {
    EXPECT_FALSE(decodePathRequest(good.substr(0, size))) << size;
  }
  EXPECT_FALSE(decodePathRequest(good + "x"));
  // The stated length agrees with the bytes that follow, so just the limit on the path can refuse
  // this one.
  EXPECT_FALSE(decodePathRequest(u64(1) + u64(1) + u32(kMostRequestPath + 1) +
                                 std::string(kMostRequestPath + 1, 'p')));
  // What cannot be read stops the reading: the rest of the packet is none.
  PathRequestReader reader;
  // The first frame is complete, but its 11 bytes are fewer than the 20 that the fixed fields
  // take.
  const std::string wire = frame("abcdefghijk") + encodePathRequest({FileId{4}, 1, "x"});
  reader.append(wire.data(), wire.size());
  PathRequest request;
  EXPECT_FALSE(reader.next(request));
}

TEST(PathRequest, TheDocsListTheFieldsOfTheCodeInItsOrder) {
  std::vector<std::string> code;
  for (const WireField& field : pathRequestFields()) {
    code.push_back(field.name + " " + field.type + " " + field.when);
  }
  EXPECT_EQ(testing::PrintToString(testing_support::tableUnderHeading(
                testing_support::readFile(TAGPROBE_SOURCE_DIR "/docs/robustness.md"),
                "### The path requests")),
            testing::PrintToString(code));
  EXPECT_EQ(code.size(), 3U);
}

}  // namespace
}  // namespace tagprobe
