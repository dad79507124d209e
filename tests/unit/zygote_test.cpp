// A zygote ended by its owner is gone for good: however often one is started
// and stopped, no zombie is left behind.
#include "supervision/zygote_handle.h"

#include <gtest/gtest.h>

#include "supervision/child_process.h"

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

TEST(Zygote, StoppedItIsReapedWhateverItWasDoing) {
  for (int round = 0; round < 3; ++round) {
    Zygote zygote;
    ASSERT_TRUE(zygote.start(ReadDepth::kReport));
    // Stopped while it forks workers ahead, and once with one taken.
    zygote.forkAhead(2);
    if (round == 2) {
      SpawnedWorker worker;
      ASSERT_TRUE(zygote.spawn(worker));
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

}  // namespace
}  // namespace tagprobe
