// The opener answers many files at once: however its answers are packed
// together, each file gets its own descriptor, or its own reason.
#include "supervision/opener_handle.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "common/diagnostics.h"
#include "support/support.h"

namespace tagprobe {
namespace {

using testing_support::TempDir;
using testing_support::writeFile;

// The answers to COUNT requests, or fewer once the opener has been silent
// for a while.
std::map<std::uint64_t, OpenedInput> answersTo(Opener& opener, std::size_t count) {
  std::map<std::uint64_t, OpenedInput> answers;
  while (answers.size() < count) {
    opener.sendPending();
    pollfd channel = {opener.channel(),
                      static_cast<short>(POLLIN | (opener.requestsPending() ? POLLOUT : 0)), 0};
    if (::poll(&channel, 1, 5000) <= 0) break;
    std::vector<OpenedInput> got;
    if (!opener.receive(got)) break;
    for (OpenedInput& one : got) {
      const std::uint64_t seq = one.seq;
      answers.emplace(seq, std::move(one));
    }
  }
  return answers;
}

TEST(Opener, EachFileAnsweredGetsItsOwnDescriptorOrReasonHoweverManyGoTogether) {
  // Files that open between files that do not, so that a descriptor taken
  // for the wrong answer shows.
  enum class Kind : unsigned char { kFile, kMissing, kFolder };
  constexpr std::size_t kFiles = 3 * kOpenerBatch + 5;
  TempDir dir;
  std::vector<Kind> kinds;
  for (std::size_t k = 0; k < kFiles; ++k) {
    const Kind kind = k % 5 == 1 ? Kind::kMissing : k % 7 == 3 ? Kind::kFolder : Kind::kFile;
    const std::string path = dir / std::to_string(k);
    if (kind == Kind::kFile) writeFile(path, std::string(k + 1, 'x'));
    if (kind == Kind::kFolder) {
      ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
    }
    kinds.push_back(kind);
  }
  for (const int threads : {1, 4}) {
    Opener opener;
    ASSERT_TRUE(opener.start(threads));
    for (std::size_t k = 0; k < kFiles; ++k) opener.request(k, dir / std::to_string(k));
    // A look-up among the opens is answered as such.
    opener.identify(kFiles, dir / "0");
    const std::map<std::uint64_t, OpenedInput> answers = answersTo(opener, kFiles + 1);
    ASSERT_EQ(answers.size(), kFiles + 1) << threads;
    for (std::size_t k = 0; k < kFiles; ++k) {
      const OpenedInput& answer = answers.at(k);
      EXPECT_FALSE(answer.lookedUp);
      switch (kinds[k]) {
        case Kind::kFile: {
          struct stat opened = {};
          struct stat named = {};
          ASSERT_TRUE(answer.file.fd) << k << ": " << answer.reason;
          ASSERT_EQ(::fstat(answer.file.fd.get(), &opened), 0);
          ASSERT_EQ(::stat((dir / std::to_string(k)).c_str(), &named), 0);
          EXPECT_EQ(opened.st_ino, named.st_ino) << k;
          EXPECT_EQ(answer.file.inode, named.st_ino) << k;
          EXPECT_EQ(answer.file.size, static_cast<off_t>(k + 1)) << k;
          EXPECT_EQ(answer.reason, "") << k;
          break;
        }
        case Kind::kMissing:
          EXPECT_FALSE(answer.file.fd) << k;
          EXPECT_EQ(answer.reason, errorText(ENOENT)) << k;
          break;
        case Kind::kFolder:
          EXPECT_FALSE(answer.file.fd) << k;
          EXPECT_EQ(answer.reason, errorText(EISDIR) + " (use -r to walk it)") << k;
          break;
      }
    }
    const OpenedInput& lookUp = answers.at(kFiles);
    struct stat first = {};
    ASSERT_EQ(::lstat((dir / "0").c_str(), &first), 0);
    EXPECT_TRUE(lookUp.lookedUp);
    ASSERT_EQ(lookUp.identities.size(), 1U);
    EXPECT_EQ(lookUp.identities[0].second, first.st_ino);
  }
}

// Ended from outside (the OOM killer, a user), with answers still owed or
// none: the supervisor hears that it is gone, and does not take the end of
// the channel for answers.
TEST(Opener, OneThatEndsIsSeenToBeGone) {
  for (const bool owing : {false, true}) {
    Opener opener;
    ASSERT_TRUE(opener.start(2));
    if (owing) {
      for (std::uint64_t k = 0; k < 40; ++k) opener.request(k, "/dev/null/" + std::to_string(k));
      opener.sendPending();
    }
    // Not reaped here: the opener reaps it as it retires it.
    ASSERT_EQ(::kill(opener.pid(), SIGKILL), 0);
    bool alive = true;
    for (int k = 0; k < 100 && alive; ++k) {
      pollfd channel = {opener.channel(), POLLIN, 0};
      ASSERT_EQ(::poll(&channel, 1, 5000), 1) << owing;
      std::vector<OpenedInput> got;
      alive = opener.receive(got);
    }
    EXPECT_FALSE(alive) << owing;
  }
}

}  // namespace
}  // namespace tagprobe
