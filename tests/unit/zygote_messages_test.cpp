#include "wire/zygote_messages.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>
#include <vector>

#include "support/support.h"
#include "wire/descriptor_passing.h"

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

// What the child below ends with.
enum Outcome : int {
  kSent = 0,
  kNoOrdinaryUser = 10,
  kCannotSetUp = 11,
  kNotTooMany = 12,
  kNotSent = 13,
  kNotReceived = 14,
  kNotRefused = 15,
};

// Descriptors sent over a UNIX socket and not yet received count against
// their user, and a process of that user may send none while more are in
// flight than it may have open (ETOOMANYREFS); root may have any number. An
// ordinary user's process with more in flight than its limit: the zygote's
// answer with its descriptors is refused at once, not waited on (another
// process may hold them for as long as it likes, and the zygote would
// answer nothing meanwhile), and nothing of it arrives; once they are let
// go, it is sent whole. The exit status says what became of it.
int sendWhileTooManyInFlight() {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::geteuid() == 0) {
      // A user of its own, whom nothing else on the machine runs as: what it
      // holds in flight is counted against no other process.
      const auto user = static_cast<uid_t>(1000000 + ::getpid());
      if (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0) {
        ::_exit(kNoOrdinaryUser);
      }
    }
    constexpr int kLimit = 40;
    const rlimit limit = {kLimit, kLimit};
    int channel[2];
    int held[2];
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0 || null < 0 ||
        ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, channel) != 0 ||
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, held) != 0) {
      ::_exit(kCannotSetUp);
    }
    if (sendPacket(held[0], "x", std::vector<int>(kLimit + 8, null)) != 1) ::_exit(kCannotSetUp);
    if (sendPacket(channel[0], "y", {null}) >= 0 || errno != ETOOMANYREFS) ::_exit(kNotTooMany);
    const std::string forked = encodeZygoteNews({Kind::kForked, 7, 0});
    if (sendWaiting(channel[0], forked, {null, null}) || errno != ETOOMANYREFS) {
      ::_exit(kNotRefused);
    }
    std::string packet;
    std::vector<UniqueFd> fds;
    if (receivePacket(channel[1], packet, 64, fds, true) >= 0 || errno != EAGAIN) {
      ::_exit(kNotRefused);
    }
    // Closed unread: what was in flight is gone.
    ::close(held[0]);
    ::close(held[1]);
    if (!sendWaiting(channel[0], forked, {null, null})) ::_exit(kNotSent);
    if (receivePacket(channel[1], packet, 64, fds) <= 0 || fds.size() != 2) {
      ::_exit(kNotReceived);
    }
    const std::optional<ZygoteNews> news = decodeZygoteNews(packet);
    ::_exit(news && news->kind == Kind::kForked && news->pid == 7 ? kSent : kNotReceived);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(ZygoteMessages, AnAnswerIsRefusedAtOnceWhileTheUserHasTooManyDescriptorsInFlight) {
  const int outcome = sendWhileTooManyInFlight();
  if (outcome == kNoOrdinaryUser) GTEST_SKIP() << "root cannot become an ordinary user here";
  EXPECT_EQ(outcome, kSent);
}

}  // namespace
}  // namespace tagprobe
