#include "command/process_setup.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tagprobe {
namespace {

// In a child, as a caller that ignores SIGCHLD leaves the tool: with it
// ignored, children are reaped by the kernel and no wait ever sees their
// status, so a worker's crash would go unnoticed.
TEST(ProcessSetup, AnIgnoredSigchldIsResetSoThatAChildsStatusCanBeWaitedFor) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGCHLD, SIG_IGN);
    setSignalDispositions();
    const pid_t child = ::fork();
    if (child == 0) ::_exit(3);
    int status = 0;
    const bool waited =
        ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 3;
    // A cover larger than the file-size limit fails with EFBIG instead.
    struct sigaction xfsz = {};
    ::sigaction(SIGXFSZ, nullptr, &xfsz);
    ::_exit(waited && xfsz.sa_handler == SIG_IGN ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace tagprobe
