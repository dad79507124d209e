// The opener answers many files at once: however its answers are packed
// together, each file gets its own descriptor, or its own reason.
#include "supervision/opener_handle.h"

#include <gtest/gtest.h>

#include "supervision/child_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "common/diagnostics.h"
#include "support/support.h"

namespace tagprobe {
namespace {

// The helpers are the tool's binary, started afresh.
const bool imageHeld = holdOwnImage(testing_support::toolBinary().c_str());

// Reaps the openers the tests ended, as the pool does between its waits, so
// that the suites after these find no child of theirs left.
void reapTheEnded() {
  for (int k = 0; k < 500; ++k) {
    const pid_t reaped = ::waitpid(-1, nullptr, WNOHANG);
    if (reaped < 0) break;
    if (reaped == 0) ::usleep(2000);
  }
  reapEnded();
}

using testing_support::TempDir;
using testing_support::writeFile;

// The answers to COUNT requests, opens and look-ups, or fewer once the opener
// has been silent for a while.
struct Answers {
  std::map<std::uint64_t, OpenedInput> opened;
  std::map<std::uint32_t, LookedUp> lookedUp;
};
Answers answersTo(Opener& opener, std::size_t count) {
  Answers answers;
  while (answers.opened.size() + answers.lookedUp.size() < count) {
    opener.sendPending();
    pollfd channel = {opener.channel(),
                      static_cast<short>(POLLIN | (opener.requestsPending() ? POLLOUT : 0)), 0};
    if (::poll(&channel, 1, 5000) <= 0) break;
    std::vector<OpenedInput> opened;
    std::vector<LookedUp> lookedUp;
    std::vector<FileId> lost;
    std::vector<ListingPiece> listed;
    if (!opener.receive(opened, lookedUp, lost, listed)) break;
    EXPECT_TRUE(lost.empty()) << "this process has room for every descriptor";
    for (OpenedInput& one : opened) answers.opened.emplace(one.file.value, std::move(one));
    for (LookedUp& one : lookedUp) answers.lookedUp.emplace(one.key, std::move(one));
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
    for (std::size_t k = 0; k < kFiles; ++k) opener.open(FileId{k}, dir / std::to_string(k));
    // A look-up among the opens is answered as such.
    opener.lookUp(7, dir / "0");
    const Answers answers = answersTo(opener, kFiles + 1);
    ASSERT_EQ(answers.opened.size(), kFiles) << threads;
    ASSERT_EQ(answers.lookedUp.size(), 1U) << threads;
    for (std::size_t k = 0; k < kFiles; ++k) {
      const OpenedInput& answer = answers.opened.at(k);
      switch (kinds[k]) {
        case Kind::kFile: {
          struct stat opened = {};
          struct stat named = {};
          ASSERT_TRUE(answer.opened.fd) << k << ": " << answer.reason;
          ASSERT_EQ(::fstat(answer.opened.fd.get(), &opened), 0);
          ASSERT_EQ(::stat((dir / std::to_string(k)).c_str(), &named), 0);
          EXPECT_EQ(opened.st_ino, named.st_ino) << k;
          EXPECT_EQ(answer.opened.inode, named.st_ino) << k;
          EXPECT_EQ(answer.opened.size, static_cast<off_t>(k + 1)) << k;
          EXPECT_EQ(answer.reason, "") << k;
          break;
        }
        case Kind::kMissing:
          EXPECT_FALSE(answer.opened.fd) << k;
          EXPECT_EQ(answer.reason, errorText(ENOENT)) << k;
          break;
        case Kind::kFolder:
          EXPECT_FALSE(answer.opened.fd) << k;
          EXPECT_EQ(answer.reason, errorText(EISDIR) + " (use -r to walk it)") << k;
          break;
      }
    }
    const LookedUp& lookUp = answers.lookedUp.at(7);
    struct stat first = {};
    ASSERT_EQ(::lstat((dir / "0").c_str(), &first), 0);
    ASSERT_EQ(lookUp.identities.size(), 1U);
    EXPECT_EQ(lookUp.identities[0].inode, first.st_ino);
  }
  reapTheEnded();
}

// Ended from outside (the OOM killer, a user), with answers still owed or
// none: the supervisor hears that it is gone, and does not take the end of
// the channel for answers.
TEST(Opener, OneThatEndsIsSeenToBeGone) {
  for (const bool owing : {false, true}) {
    Opener opener;
    ASSERT_TRUE(opener.start(2));
    if (owing) {
      for (std::uint64_t k = 0; k < 40; ++k)
        opener.open(FileId{k}, "/dev/null/" + std::to_string(k));
      opener.sendPending();
    }
    // Not reaped here: the opener reaps it as it retires it.
    ASSERT_EQ(::kill(opener.pid(), SIGKILL), 0);
    bool alive = true;
    for (int k = 0; k < 100 && alive; ++k) {
      pollfd channel = {opener.channel(), POLLIN, 0};
      ASSERT_EQ(::poll(&channel, 1, 5000), 1) << owing;
      std::vector<OpenedInput> opened;
      std::vector<LookedUp> lookedUp;
      std::vector<FileId> lost;
      std::vector<ListingPiece> listed;
      alive = opener.receive(opened, lookedUp, lost, listed);
    }
    EXPECT_FALSE(alive) << owing;
  }
  reapTheEnded();
}

}  // namespace
}  // namespace tagprobe
