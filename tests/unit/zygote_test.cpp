// A zygote ended by its owner is gone for good: however often one is started
// and stopped, no zombie is left behind.
#include "isolation/zygote.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cerrno>

namespace tagprobe {
namespace {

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

}  // namespace
}  // namespace tagprobe
