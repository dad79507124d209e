#include "wire/opener_messages.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/support.h"
#include "wire/frames.h"

namespace tagprobe {
namespace {

using Open = OpenRequest::Kind;
using Answer = OpenAnswer::Kind;

std::string u8(std::uint8_t value) { return std::string(1, static_cast<char>(value)); }
std::string u32(std::uint32_t value) { return std::string(reinterpret_cast<char*>(&value), 4); }
std::string u64(std::uint64_t value) { return std::string(reinterpret_cast<char*>(&value), 8); }
std::string text(const std::string& value) {
  return u32(static_cast<std::uint32_t>(value.size())) + value;
}

// The payload of MESSAGE's one frame.
std::string payloadOf(const OpenRequest& request) {
  std::string out;
  appendOpenRequest(out, request);
  return out.substr(4);
}
std::string payloadOf(const OpenAnswer& answer) {
  std::string out;
  appendOpenAnswer(out, answer);
  return out.substr(4);
}

std::string randomBytes(std::mt19937_64& random, std::size_t longest) {
  std::string bytes(random() % (longest + 1), '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

std::string randomPlain(std::mt19937_64& random) {
  std::string letters(1 + random() % 30, 'a');
  for (char& letter : letters) letter = static_cast<char>(' ' + random() % 95);
  return letters;
}

TEST(OpenerMessages, RandomRequestsAndAnswersComeBackEqualInEveryField) {
  std::mt19937_64 random(43);
  for (int k = 0; k < 500; ++k) {
    OpenRequest request;
    if (random() % 2 != 0) {
      request.kind = Open::kOpen;
      request.file = FileId{random()};
    } else {
      request.kind = Open::kLookUp;
      request.lookUp = static_cast<std::uint32_t>(random());
    }
    request.path = randomBytes(random, 60);
    const std::optional<OpenRequest> got = decodeOpenRequest(payloadOf(request));
    ASSERT_TRUE(got) << k;
    EXPECT_EQ(got->kind, request.kind);
    EXPECT_EQ(got->file, request.file);
    EXPECT_EQ(got->lookUp, request.lookUp);
    EXPECT_EQ(got->path, request.path);

    OpenAnswer answer;
    switch (random() % 3) {
      case 0:
        answer.kind = Answer::kOpened;
        answer.file = FileId{random()};
        answer.size = static_cast<std::int64_t>(random() >> 1);
        answer.opened = {random(), random()};
        break;
      case 1:
        answer.kind = Answer::kFailed;
        answer.file = FileId{random()};
        answer.reason = randomPlain(random);
        break;
      default:
        answer.kind = Answer::kLookedUp;
        answer.lookUp = static_cast<std::uint32_t>(random());
        for (std::size_t n = random() % 3; n > 0; --n) {
          answer.identities.push_back({random(), random()});
        }
        break;
    }
    const std::optional<OpenAnswer> back = decodeOpenAnswer(payloadOf(answer));
    ASSERT_TRUE(back) << k;
    EXPECT_EQ(back->kind, answer.kind);
    EXPECT_EQ(back->file, answer.file);
    EXPECT_EQ(back->lookUp, answer.lookUp);
    EXPECT_EQ(back->size, answer.size);
    EXPECT_EQ(back->opened.device, answer.opened.device);
    EXPECT_EQ(back->opened.inode, answer.opened.inode);
    EXPECT_EQ(back->reason, answer.reason);
    ASSERT_EQ(back->identities.size(), answer.identities.size());
    for (std::size_t i = 0; i < answer.identities.size(); ++i) {
      EXPECT_EQ(back->identities[i].device, answer.identities[i].device);
      EXPECT_EQ(back->identities[i].inode, answer.identities[i].inode);
    }
  }
}

TEST(OpenerMessages, AreLaidOutAsTheDocsSay) {
  EXPECT_EQ(payloadOf(OpenRequest{Open::kOpen, FileId{0x0102030405060708}, 0, "a/b"}),
            u8(1) + u64(0x0102030405060708) + u32(0) + text("a/b"));
  OpenAnswer opened;
  opened.file = FileId{9};
  opened.size = 0x1112131415161718;
  opened.opened = {0x21, 0x22};
  EXPECT_EQ(payloadOf(opened), u8(1) + u64(9) + u32(0) + u64(0x1112131415161718) + u64(0x21) +
                                   u64(0x22) + text("") + u32(0));
  OpenAnswer lookedUp;
  lookedUp.kind = Answer::kLookedUp;
  lookedUp.lookUp = 5;
  lookedUp.identities = {{1, 2}, {3, 4}};
  EXPECT_EQ(payloadOf(lookedUp), u8(3) + u64(0) + u32(5) + u64(0) + u64(0) + u64(0) + text("") +
                                     u32(2) + u64(1) + u64(2) + u64(3) + u64(4));
}

TEST(OpenerMessages, OnlyAKnownKindWithItsOwnFieldsIsTaken) {
  const std::string request = payloadOf(OpenRequest{Open::kOpen, FileId{1}, 0, "p"});
  const std::string lookUp = payloadOf(OpenRequest{Open::kLookUp, FileId{}, 2, "p"});
  const auto withKind = [](std::string payload, std::uint8_t kind) {
    payload[0] = static_cast<char>(kind);
    return payload;
  };
  EXPECT_FALSE(decodeOpenRequest(withKind(request, 0)));
  EXPECT_FALSE(decodeOpenRequest(withKind(request, 3)));  // a ping that names a file
  EXPECT_FALSE(decodeOpenRequest(withKind(request, 4)));
  EXPECT_TRUE(decodeOpenRequest(payloadOf(OpenRequest{Open::kPing, FileId{}, 0, ""})));
  EXPECT_FALSE(decodeOpenRequest(payloadOf(OpenRequest{Open::kPing, FileId{}, 0, "p"})));
  EXPECT_FALSE(decodeOpenRequest(withKind(request, 2)));  // a look-up that names a file
  EXPECT_FALSE(decodeOpenRequest(withKind(lookUp, 1)));   // an open with a look-up's number

  OpenAnswer failed;
  failed.kind = Answer::kFailed;
  failed.file = FileId{1};
  failed.reason = "No such file or directory";
  EXPECT_TRUE(decodeOpenAnswer(payloadOf(failed)));
  const struct {
    const char* what;
    void (*spoil)(OpenAnswer&);
  } cases[] = {
      {"a failure that says nothing", [](OpenAnswer& a) { a.reason.clear(); }},
      {"a failure with a size", [](OpenAnswer& a) { a.size = 1; }},
      {"a failure with a file opened", [](OpenAnswer& a) { a.opened.inode = 1; }},
      {"a failure with identities",
       [](OpenAnswer& a) {
         a.identities = {{1, 1}};
       }},
      {"an open with a reason", [](OpenAnswer& a) { a.kind = Answer::kOpened; }},
      {"an open of a negative size",
       [](OpenAnswer& a) {
         a.kind = Answer::kOpened;
         a.reason.clear();
         a.size = -1;
       }},
      {"a look-up that names a file",
       [](OpenAnswer& a) {
         a.kind = Answer::kLookedUp;
         a.reason.clear();
       }},
      {"a pong that names a file",
       [](OpenAnswer& a) {
         a.kind = Answer::kPong;
         a.reason.clear();
       }},
      {"a kind of answer there is not", [](OpenAnswer& a) { a.kind = static_cast<Answer>(5); }},
  };
  OpenAnswer pong;
  pong.kind = Answer::kPong;
  EXPECT_TRUE(decodeOpenAnswer(payloadOf(pong)));
  for (const auto& c : cases) {
    OpenAnswer answer = failed;
    c.spoil(answer);
    EXPECT_FALSE(decodeOpenAnswer(payloadOf(answer))) << c.what;
  }
  // A reason is plain text within its bound, as every text the opener
  // sends is shown in a diagnostic.
  const std::string head = u8(2) + u64(1) + u32(0) + u64(0) + u64(0) + u64(0);
  EXPECT_TRUE(decodeOpenAnswer(head + text("gone") + u32(0)));
  EXPECT_FALSE(decodeOpenAnswer(head + text("gone\ntagprobe: \"x\": forged") + u32(0)));
  EXPECT_FALSE(decodeOpenAnswer(head + text(std::string(kMostOpenReason + 1, 'r')) + u32(0)));
  // More identities than a link and its target.
  const std::string lookedUp = u8(3) + u64(0) + u32(1) + u64(0) + u64(0) + u64(0) + text("");
  EXPECT_TRUE(decodeOpenAnswer(lookedUp + u32(2) + std::string(32, '\1')));
  EXPECT_FALSE(decodeOpenAnswer(lookedUp + u32(3) + std::string(48, '\1')));
  // Cut anywhere, or with bytes left over, it is none.
  const std::string good = payloadOf(failed);
  for (std::size_t size = 0; size < good.size(); ++size) {
    EXPECT_FALSE(decodeOpenAnswer(good.substr(0, size))) << size;
  }
  EXPECT_FALSE(decodeOpenAnswer(good + "x"));
}

// The longest answer fits the frame the supervisor takes, and a packet's
// worth of them the packet.
TEST(OpenerMessages, ThePacketHoldsABatchOfTheLongestAnswers) {
  OpenAnswer longest;
  longest.kind = Answer::kFailed;
  longest.reason = std::string(kMostOpenReason, 'r');
  std::string packet;
  for (std::size_t k = 0; k < kOpenerBatch; ++k) appendOpenAnswer(packet, longest);
  EXPECT_LE(packet.size(), kAnswerPacketBytes);
  EXPECT_LE(payloadOf(longest).size(), kAnswerFrameBytes);
  OpenAnswer twoIds;
  twoIds.kind = Answer::kLookedUp;
  twoIds.identities = {{1, 2}, {3, 4}};
  EXPECT_LE(payloadOf(twoIds).size(), kAnswerFrameBytes);
  // A reason of the opener's own that is too long goes cut, not refused.
  longest.reason += "more";
  const std::optional<OpenAnswer> cut = decodeOpenAnswer(payloadOf(longest));
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->reason.size(), kMostOpenReason);
}

TEST(OpenerMessages, TheDocsListTheFieldsOfTheCodeInItsOrder) {
  const std::string docs = testing_support::readFile(TAGPROBE_SOURCE_DIR "/docs/robustness.md");
  const struct {
    const char* heading;
    std::vector<WireField> fields;
  } tables[] = {
      {"### The opener's requests", openRequestFields()},
      {"### The opener's answers", openAnswerFields()},
  };
  for (const auto& table : tables) {
    std::vector<std::string> code;
    for (const WireField& field : table.fields) {
      code.push_back(field.name + " " + field.type + " " + field.when);
    }
    EXPECT_GE(code.size(), 4U) << table.heading;
    EXPECT_EQ(testing::PrintToString(testing_support::tableUnderHeading(docs, table.heading)),
              testing::PrintToString(code))
        << table.heading;
  }
}

}  // namespace
}  // namespace tagprobe
