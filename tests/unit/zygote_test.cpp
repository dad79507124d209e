// A zygote ended by its owner is gone for good: however often one is started
// and stopped, no zombie is left behind.
#include "supervision/zygote_handle.h"

#include <gtest/gtest.h>

#include "supervision/child_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "support/support.h"

namespace tagprobe {
namespace {

// The helpers are the tool's binary, started afresh.
const bool imageHeld = holdOwnImage(testing_support::toolBinary().c_str());

// Takes a reader ZYGOTE forked, waiting for it up to two seconds as the
// pool's poll would.
bool takeForked(Zygote& zygote, SpawnedWorker& worker) {
  for (int tries = 0; tries < 200; ++tries) {
    if (zygote.take(worker)) return true;
    pollfd readable = {zygote.channel(), POLLIN, 0};
    ::poll(&readable, 1, 10);
    if (!zygote.drain()) return false;
  }
  return false;
}

TEST(Zygote, StoppedItIsReapedWhateverItWasDoing) {
  for (int round = 0; round < 3; ++round) {
    Zygote zygote;
    ASSERT_TRUE(zygote.start(ReadDepth::kReport));
    // Stopped while it forks workers ahead, and once with one taken.
    zygote.forkAhead(2);
    if (round == 2) {
      SpawnedWorker worker;
      ASSERT_TRUE(takeForked(zygote, worker));
    }
    zygote.stop();
    EXPECT_FALSE(zygote.running());
  }
  int status = 0;
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// The one child this thread has forked.
pid_t onlyChild() {
  std::ifstream children("/proc/self/task/" + std::to_string(::syscall(SYS_gettid)) + "/children");
  pid_t pid = -1;
  children >> pid;
  return pid;
}

// A zygote that is gone while workers it was asked for are on their way: the
// stop takes what answers there are and finds it gone, and is not begun
// again from there.
TEST(Zygote, StoppedOnceGoneWithWorkersOnTheirWay) {
  Zygote zygote;
  ASSERT_TRUE(zygote.start(ReadDepth::kReport));
  const pid_t pid = onlyChild();
  ASSERT_GT(pid, 0);
  // Held still, it answers nothing before it is killed.
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  zygote.forkAhead(2);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  zygote.stop();
  EXPECT_FALSE(zygote.running());
  int status = 0;
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// What a zygote owes is dated, so that one stopped can be told from one
// busy: a fork asked for and not answered, and the end of a reader whose
// channel closed, until it says how the reader ended.
TEST(Zygote, WhatItOwesIsDatedUntilItAnswers) {
  Zygote zygote;
  ASSERT_TRUE(zygote.start(ReadDepth::kReport));
  EXPECT_EQ(zygote.owingSince(), Nanoseconds::max());
  const Nanoseconds asked = monotonicNow();
  zygote.forkAhead(1);
  EXPECT_GE(zygote.owingSince(), asked);
  SpawnedWorker worker;
  ASSERT_TRUE(takeForked(zygote, worker));
  EXPECT_EQ(zygote.owingSince(), Nanoseconds::max());

  // No more files: the reader ends by itself, and the zygote says how.
  worker.requests.reset();
  zygote.awaitEnd(worker.pid);
  EXPECT_NE(zygote.owingSince(), Nanoseconds::max());
  std::optional<int> status;
  for (int tries = 0; tries < 200 && !status; ++tries) {
    pollfd readable = {zygote.channel(), POLLIN, 0};
    ::poll(&readable, 1, 10);
    ASSERT_TRUE(zygote.drain());
    status = zygote.takeStatus(worker.pid);
  }
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  EXPECT_EQ(zygote.owingSince(), Nanoseconds::max());
  zygote.stop();
}

// A zygote that cannot answer (held still here) owes its fork from when it
// was asked, and drain() says it is still there: it is the pool's to call it
// stalled, by the clock.
TEST(Zygote, OneHeldStillOwesItsForkFromWhenItWasAsked) {
  Zygote zygote;
  ASSERT_TRUE(zygote.start(ReadDepth::kReport));
  const pid_t pid = onlyChild();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  const Nanoseconds asked = monotonicNow();
  zygote.forkAhead(1);
  ::usleep(20000);
  EXPECT_TRUE(zygote.drain());
  const Nanoseconds since = zygote.owingSince();
  EXPECT_GE(since, asked);
  EXPECT_LE(since, asked + std::chrono::milliseconds(20));
  SpawnedWorker none;
  EXPECT_FALSE(zygote.take(none));
  zygote.stop(false);
  EXPECT_FALSE(zygote.running());
}

}  // namespace
}  // namespace tagprobe
