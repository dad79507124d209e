#include "wire/zygote_messages.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/support.h"

namespace tagprobe {
namespace {

using Kind = ZygoteNews::Kind;

std::string u8(std::uint8_t value) { return std::string(1, static_cast<char>(value)); }
std::string u32(std::uint32_t value) { return std::string(reinterpret_cast<char*>(&value), 4); }

TEST(ZygoteMessages, RandomMessagesComeBackEqualInEveryField) {
  std::mt19937 random(47);
  for (int k = 0; k < 500; ++k) {
    const ZygoteRequest request{1 + static_cast<std::uint32_t>(random() % kMostForksAsked)};
    const std::optional<ZygoteRequest> asked = decodeZygoteRequest(encodeZygoteRequest(request));
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->forks, request.forks);

    ZygoteNews news;
    switch (random() % 3) {
      case 0:
        news = {Kind::kForked, 1 + static_cast<std::int32_t>(random() % INT32_MAX), 0};
        break;
      case 1:
        news = {Kind::kForkFailed, 0, 1 + static_cast<std::int32_t>(random() % 200)};
        break;
      default:
        news = {Kind::kEnded, 1 + static_cast<std::int32_t>(random() % INT32_MAX),
                static_cast<std::int32_t>(random())};
        break;
    }
    const std::optional<ZygoteNews> told = decodeZygoteNews(encodeZygoteNews(news));
    ASSERT_TRUE(told) << k;
    EXPECT_EQ(told->kind, news.kind);
    EXPECT_EQ(told->pid, news.pid);
    EXPECT_EQ(told->value, news.value);
  }
}

TEST(ZygoteMessages, AreLaidOutAsTheDocsSay) {
  EXPECT_EQ(encodeZygoteRequest({7}), u32(7));
  EXPECT_EQ(encodeZygoteNews({Kind::kEnded, 0x01020304, 0x11121314}),
            u8(3) + u32(0x01020304) + u32(0x11121314));
}

TEST(ZygoteMessages, OnlyAKnownKindWithItsOwnFieldsIsTaken) {
  const struct {
    const char* what;
    std::string packet;
  } refused[] = {
      {"no forks asked for", u32(0)},
      {"more forks than readers", u32(kMostForksAsked + 1)},
      {"cut short", u32(1).substr(0, 3)},
      {"bytes left over", u32(1) + "x"},
  };
  for (const auto& c : refused) EXPECT_FALSE(decodeZygoteRequest(c.packet)) << c.what;
  const struct {
    const char* what;
    ZygoteNews news;
  } cases[] = {
      {"an unknown kind", {static_cast<Kind>(4), 1, 0}},
      {"no kind", {static_cast<Kind>(0), 1, 0}},
      {"a fork of no process", {Kind::kForked, 0, 0}},
      {"a fork with a value", {Kind::kForked, 5, 1}},
      {"a failed fork with a process", {Kind::kForkFailed, 5, 11}},
      {"a failed fork that says nothing", {Kind::kForkFailed, 0, 0}},
      {"the end of no process", {Kind::kEnded, -1, 0}},
  };
  for (const auto& c : cases) EXPECT_FALSE(decodeZygoteNews(encodeZygoteNews(c.news))) << c.what;
  const std::string good = encodeZygoteNews({Kind::kForked, 5, 0});
  for (std::size_t size = 0; size < good.size(); ++size) {
    EXPECT_FALSE(decodeZygoteNews(good.substr(0, size))) << size;
  }
  EXPECT_FALSE(decodeZygoteNews(good + "x"));
}

TEST(ZygoteMessages, TheDocsListTheFieldsOfTheCodeInItsOrder) {
  const std::string docs = testing_support::readFile(TAGPROBE_SOURCE_DIR "/docs/robustness.md");
  const struct {
    const char* heading;
    std::vector<WireField> fields;
  } tables[] = {
      {"### The zygote's requests", zygoteRequestFields()},
      {"### The zygote's news", zygoteNewsFields()},
  };
  for (const auto& table : tables) {
    std::vector<std::string> code;
    for (const WireField& field : table.fields) {
      code.push_back(field.name + " " + field.type + " " + field.when);
    }
    EXPECT_FALSE(code.empty()) << table.heading;
    EXPECT_EQ(testing::PrintToString(testing_support::tableUnderHeading(docs, table.heading)),
              testing::PrintToString(code))
        << table.heading;
  }
}

}  // namespace
}  // namespace tagprobe
