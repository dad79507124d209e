/*
 * Tests the messages to and from the opener by encoding them, decoding the result and comparing,
 * and by setting the bytes against ones written out by hand. payloadOf turns a request or an
 * answer into a payload, which the decoders then take or refuse. The encoders write even a message
 * that makes no sense, and the refusal tests get their bad payloads that way: they start from a
 * message that is accepted and spoil it. The last tests tie the size limits and the documentation
 * to the code.
 */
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
// Copies the number as it lies in memory, so the expected layouts are in the byte order of the
// machine, as are those of u64.
std::string u32(std::uint32_t value) { return std::string(reinterpret_cast<char*>(&value), 4); }
std::string u64(std::uint64_t value) { return std::string(reinterpret_cast<char*>(&value), 8); }
// A text is its length in 4 bytes and then its bytes with no terminator, so an empty one is four
// zero bytes.
std::string text(const std::string& value) {
  return u32(static_cast<std::uint32_t>(value.size())) + value;
}

// A request of KIND, with FILE, LOOK_UP and PATH, the rest empty.
OpenRequest requestOf(Open kind, FileId file, std::uint32_t lookUp, std::string path) {
  OpenRequest request;
  request.kind = kind;
  request.file = file;
  request.lookUp = lookUp;
  request.path = std::move(path);
  return request;
}

// The payload of MESSAGE's one frame.
std::string payloadOf(const OpenRequest& request) {
  std::string out;
  appendOpenRequest(out, request);
  // Drops the first 4 bytes, which belong to the frame around the message and are not part of what
  // the decoders take.
  return out.substr(4);
}
std::string payloadOf(const OpenAnswer& answer) {
  std::string out;
  appendOpenAnswer(out, answer);
  return out.substr(4);
}

std::string randomBytes(std::mt19937_64& random, std::size_t longest) {
  // The length runs from 0 to LONGEST inclusive. The bytes can have any value, NUL and line breaks
  // among them, which a path must carry unchanged.
  std::string bytes(random() % (longest + 1), '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

std::string randomPlain(std::mt19937_64& random) {
  // From 1 to 30 characters between the space and '~' (32 to 126). It is not empty and has no
  // control characters, since a failure's reason is refused in either case.
  std::string letters(1 + random() % 30, 'a');
  for (char& letter : letters) letter = static_cast<char>(' ' + random() % 95);
  return letters;
}

TEST(OpenerMessages, RandomRequestsAndAnswersComeBackEqualInEveryField) {
  // A fixed seed gives the same 500 rounds on each run, so the round number in a failure is enough
  // to find it again.
  std::mt19937_64 random(43);
  for (int k = 0; k < 500; ++k) {
    OpenRequest request;
    // Just the fields of the chosen kind are filled in; an open with a look-up's number, or a
    // look-up with a file, would not decode.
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
        // The shift clears the top bit, which keeps the size from being negative; a negative one
        // is refused.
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
        // Gives 0, 1 or 2 identities, as two are the most an answer may hold.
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
    // This one has to stop the test, because the loop below indexes both lists by the size of one.
    ASSERT_EQ(back->identities.size(), answer.identities.size());
    for (std::size_t i = 0; i < answer.identities.size(); ++i) {
      EXPECT_EQ(back->identities[i].device, answer.identities[i].device);
      EXPECT_EQ(back->identities[i].inode, answer.identities[i].inode);
    }
  }
}

TEST(OpenerMessages, AreLaidOutAsTheDocsSay) {
  // The order is kind, file, look-up number, path, root, skip, lookFrom and flags. Here that is 1
  // + 8 + 4 + 7 + 4 + 4 + 4 + 1 = 33 bytes, with the unused fields still present as zeros.
  EXPECT_EQ(
      payloadOf(requestOf(Open::kOpen, FileId{0x0102030405060708}, 0, "a/b")),
      u8(1) + u64(0x0102030405060708) + u32(0) + text("a/b") + text("") + u32(0) + u32(0) + u8(0));
  // skip and lookFrom get different values, 3 and 1, so that two fields of the same width written
  // in the wrong order would show.
  OpenRequest list = requestOf(Open::kList, FileId{}, 7, "music/rock");
  list.root = "/home/u/music";
  list.skip = 3;
  list.lookFrom = 1;
  list.flags = OpenRequest::kFollow;
  EXPECT_EQ(payloadOf(list), u8(4) + u64(0) + u32(7) + text("music/rock") + text("/home/u/music") +
                                 u32(3) + u32(1) + u8(2));
  // Every answer but a listing's ends in the listing's fields, empty.
  const std::string noListing = u32(0) + u32(0) + u8(0) + text("") + text("") + u64(0) + u64(0);
  // The kind is left at its default, which is an open and is written as 1.
  OpenAnswer opened;
  opened.file = FileId{9};
  opened.size = 0x1112131415161718;
  opened.opened = {0x21, 0x22};
  EXPECT_EQ(payloadOf(opened), u8(1) + u64(9) + u32(0) + u64(0x1112131415161718) + u64(0x21) +
                                   u64(0x22) + text("") + u32(0) + noListing);
  OpenAnswer lookedUp;
  lookedUp.kind = Answer::kLookedUp;
  lookedUp.lookUp = 5;
  lookedUp.identities = {{1, 2}, {3, 4}};
  // The identities follow their count of 2, each as the device and then the inode.
  EXPECT_EQ(payloadOf(lookedUp), u8(3) + u64(0) + u32(5) + u64(0) + u64(0) + u64(0) + text("") +
                                     u32(2) + u64(1) + u64(2) + u64(3) + u64(4) + noListing);
  OpenAnswer piece;
  piece.kind = Answer::kListed;
  piece.lookUp = 7;
  // The listing's part begins with this number, then the count of entries, and then a name, a kind
  // and a reason for each of them. Next comes the byte of flags, 0 here because listed is not set,
  // and then lookingAt, canonical and the folder's device and inode.
  piece.first = 2;
  piece.entries = {{"a.mp3", 1, ""}, {"gone", 7, "No such file or directory"}};
  piece.lookingAt = "b";
  piece.canonical = "/m";
  piece.folder = {5, 6};
  EXPECT_EQ(payloadOf(piece), u8(5) + u64(0) + u32(7) + u64(0) + u64(0) + u64(0) + text("") +
                                  u32(0) + u32(2) + u32(2) + text("a.mp3") + u8(1) + text("") +
                                  text("gone") + u8(7) + text("No such file or directory") + u8(0) +
                                  text("b") + text("/m") + u64(5) + u64(6));
}

TEST(OpenerMessages, OnlyAKnownKindWithItsOwnFieldsIsTaken) {
  const std::string request = payloadOf(requestOf(Open::kOpen, FileId{1}, 0, "p"));
  const std::string lookUp = payloadOf(requestOf(Open::kLookUp, FileId{}, 2, "p"));
  // The kind is the first byte of a payload. Changing it alone leaves the other fields as they
  // were, so a known kind is refused here for fields that belong to another.
  const auto withKind = [](std::string payload, std::uint8_t kind) {
    payload[0] = static_cast<char>(kind);
    return payload;
  };
  EXPECT_FALSE(decodeOpenRequest(withKind(request, 0)));
  EXPECT_FALSE(decodeOpenRequest(withKind(request, 3)));  // a ping that names a file
  EXPECT_FALSE(decodeOpenRequest(withKind(request, 4)));  // a listing that names a file
  EXPECT_FALSE(decodeOpenRequest(withKind(request, 5)));
  // A ping is taken with all its fields empty; the same ping with a path is not.
  EXPECT_TRUE(decodeOpenRequest(payloadOf(requestOf(Open::kPing, FileId{}, 0, ""))));
  EXPECT_FALSE(decodeOpenRequest(payloadOf(requestOf(Open::kPing, FileId{}, 0, "p"))));
  EXPECT_FALSE(decodeOpenRequest(withKind(request, 2)));  // a look-up that names a file
  EXPECT_FALSE(decodeOpenRequest(withKind(lookUp, 1)));   // an open with a look-up's number
  // Each kind's fields, and only its own: a listing's skip and flags, a
  // root only for an open or a listing.
  const struct {
    const char* what;
    OpenRequest request;
    bool taken;
  } requests[] = {
      {"a listing", requestOf(Open::kList, FileId{}, 1, "m"), true},
      {"a listing of no path", requestOf(Open::kList, FileId{}, 1, ""), false},
      {"an open beneath a folder",
       [] {
         OpenRequest r = requestOf(Open::kOpen, FileId{1}, 0, "m/a.mp3");
         // An open may carry a root, as may a listing; the look-up further down is refused for
         // having one.
         r.root = "/m";
         return r;
       }(),
       true},
      {"an open that skips",
       [] {
         OpenRequest r = requestOf(Open::kOpen, FileId{1}, 0, "p");
         r.skip = 1;
         return r;
       }(),
       false},
      {"a look-up beneath a folder",
       [] {
         OpenRequest r = requestOf(Open::kLookUp, FileId{}, 1, "p");
         r.root = "/m";
         return r;
       }(),
       false},
      {"a listing with flags there are not",
       [] {
         OpenRequest r = requestOf(Open::kList, FileId{}, 1, "m");
         r.flags = 4;
         return r;
       }(),
       false},
      {"a ping that follows",
       [] {
         OpenRequest r = requestOf(Open::kPing, FileId{}, 0, "");
         r.flags = OpenRequest::kFollow;
         return r;
       }(),
       false},
  };
  for (const auto& c : requests) {
    // Asks only whether a request comes out at all; the round trip above compares the fields.
    EXPECT_EQ(decodeOpenRequest(payloadOf(c.request)).has_value(), c.taken) << c.what;
  }

  // A piece of a listing, as the opener sends one, and what it never would.
  OpenAnswer piece;
  // The piece that the cases below spoil. It is accepted as it stands: two entries without a
  // reason, one of kind 7 with its reason, and a name still being looked at, which fits a piece
  // that is not the last.
  piece.kind = Answer::kListed;
  piece.lookUp = 3;
  piece.entries = {{"a.mp3", 1, ""}, {"sub", 2, ""}, {"x", 7, "Permission denied"}};
  piece.lookingAt = "y";
  piece.canonical = "/music";
  EXPECT_TRUE(decodeOpenAnswer(payloadOf(piece)));
  const struct {
    const char* what;
    // A plain function pointer is enough, as the lambdas capture nothing. Each edits the copy it
    // is handed.
    void (*spoil)(OpenAnswer&);
  } pieces[] = {
      {"an entry with a slash", [](OpenAnswer& a) { a.entries[0].name = "a/b"; }},
      {"an entry named '..'", [](OpenAnswer& a) { a.entries[0].name = ".."; }},
      {"an entry with no name", [](OpenAnswer& a) { a.entries[0].name.clear(); }},
      {"an entry with a NUL", [](OpenAnswer& a) { a.entries[0].name = std::string("a\0b", 3); }},
      {"an entry of no kind", [](OpenAnswer& a) { a.entries[0].kind = 0; }},
      {"an entry of a kind there is not", [](OpenAnswer& a) { a.entries[0].kind = 9; }},
      {"an entry gone without a reason", [](OpenAnswer& a) { a.entries[2].reason.clear(); }},
      {"an entry with a reason", [](OpenAnswer& a) { a.entries[0].reason = "why"; }},
      {"a failure with entries",
       [](OpenAnswer& a) {
         // The piece is also marked as the last and is no longer looking at anything, so that the
         // entries beside the reason are what is wrong with it.
         a.reason = "Permission denied";
         a.listed = OpenAnswer::kDone;
         a.lookingAt.clear();
       }},
      {"a failure before the end",
       [](OpenAnswer& a) {
         // Here the entries are gone and the reason is set, but kDone is not: a listing that fails
         // must say so in its last piece.
         a.entries.clear();
         a.lookingAt.clear();
         a.reason = "Permission denied";
       }},
      {"a last piece still looking", [](OpenAnswer& a) { a.listed = OpenAnswer::kDone; }},
      {"no folder, with entries",
       [](OpenAnswer& a) {
         // With kDone set and nothing being looked at, what is left to refuse is that something
         // which is not a folder still has entries.
         a.listed = OpenAnswer::kDone | OpenAnswer::kNotAFolder;
         a.lookingAt.clear();
       }},
      {"a flag there is not", [](OpenAnswer& a) { a.listed = 8; }},
      {"a relative canonical path", [](OpenAnswer& a) { a.canonical = "music"; }},
      {"a piece that names a file", [](OpenAnswer& a) { a.file = FileId{1}; }},
      {"an open with a listing's entries",
       [](OpenAnswer& a) {
         a.kind = Answer::kOpened;
         a.lookingAt.clear();
       }},
  };
  for (const auto& c : pieces) {
    // A fresh copy for each case keeps one case's damage out of the next.
    OpenAnswer spoilt = piece;
    c.spoil(spoilt);
    EXPECT_FALSE(decodeOpenAnswer(payloadOf(spoilt))) << c.what;
  }

  OpenAnswer failed;
  // A failure needs its file and a reason. This one is accepted, and serves as the start for the
  // cases below and for the cuts at the end.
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
      {"a failure with identities", [](OpenAnswer& a) { a.identities.resize(1); }},
      {"an open with a reason", [](OpenAnswer& a) { a.kind = Answer::kOpened; }},
      {"an open of a negative size",
       [](OpenAnswer& a) {
         a.kind = Answer::kOpened;
         // The reason goes because an open that has one is refused already, as the case before
         // shows; the size has to be the cause here.
         a.reason.clear();
         a.size = -1;
       }},
      {"a look-up that names a file",
       [](OpenAnswer& a) {
         a.kind = Answer::kLookedUp;
         // Clearing the reason leaves file 1 from the failure, which a look-up may not name. The
         // pong below works the same way.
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
  // The listing's fields, empty, complete the payloads put together by hand here. Without them a
  // payload would be refused for being short and not for the field under test.
  const std::string noListing = u32(0) + u32(0) + u8(0) + text("") + text("") + u64(0) + u64(0);
  EXPECT_TRUE(decodeOpenAnswer(head + text("gone") + u32(0) + noListing));
  // A line break in a reason would make one diagnostic look like two, the second in the form of a
  // message of the program's own.
  EXPECT_FALSE(decodeOpenAnswer(head + text("gone\ntagprobe: \"x\": forged") + u32(0) + noListing));
  EXPECT_FALSE(
      decodeOpenAnswer(head + text(std::string(kMostOpenReason + 1, 'r')) + u32(0) + noListing));
  // More identities than a link and its target.
  const std::string lookedUp = u8(3) + u64(0) + u32(1) + u64(0) + u64(0) + u64(0) + text("");
  EXPECT_TRUE(decodeOpenAnswer(lookedUp + u32(2) + std::string(32, '\1') + noListing));
  // An identity is two numbers of 8 bytes, so 48 bytes do hold the three that are announced. The
  // refusal is due to the count and not to missing bytes.
  EXPECT_FALSE(decodeOpenAnswer(lookedUp + u32(3) + std::string(48, '\1') + noListing));
  // Cut anywhere, or with bytes left over, it is none.
  const std::string good = payloadOf(failed);
  // Takes every length from 0 up to one byte less than the whole.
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
  // appendOpenAnswer adds to the end of the packet, so its size comes to that of the whole batch,
  // with the 4 frame bytes of each answer included.
  for (std::size_t k = 0; k < kOpenerBatch; ++k) appendOpenAnswer(packet, longest);
  EXPECT_LE(packet.size(), kAnswerPacketBytes);
  EXPECT_LE(payloadOf(longest).size(), kAnswerFrameBytes);
  OpenAnswer twoIds;
  twoIds.kind = Answer::kLookedUp;
  // Two identities add 32 bytes, which makes this payload 1 + 36 + 4 + 4 + 32 + 33 = 110 bytes
  // long, the last 33 being the empty listing fields.
  twoIds.identities = {{1, 2}, {3, 4}};
  EXPECT_LE(payloadOf(twoIds).size(), kAnswerFrameBytes);
  // A reason of the opener's own that is too long goes cut, not refused.
  longest.reason += "more";
  // The reason is now 4 bytes over the bound. The decoder would refuse it at that length, as the
  // test above shows, so it must have been cut while it was encoded.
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
      // A field becomes one line of name, type and when, in the form that tableUnderHeading has to
      // give for a row of the table.
      code.push_back(field.name + " " + field.type + " " + field.when);
    }
    // Two empty lists would compare equal, so this makes sure that there are fields to compare.
    EXPECT_GE(code.size(), 4U) << table.heading;
    // Comparing the printed forms keeps the order significant: the same rows in another order
    // fail.
    EXPECT_EQ(testing::PrintToString(testing_support::tableUnderHeading(docs, table.heading)),
              testing::PrintToString(code))
        << table.heading;
  }
}

}  // namespace
}  // namespace tagprobe
