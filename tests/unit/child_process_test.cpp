#include "supervision/child_process.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "support/support.h"

namespace tagprobe {
namespace {

// The helpers are the tool's binary, started afresh.
const bool imageHeld = holdOwnImage(testing_support::toolBinary().c_str());

// An opener, which waits for requests for as long as its channel is open.
bool startWaiting(ChildProcess& child, UniqueFd& channel) {
  HelperCall call;
  call.kind = HelperCall::Kind::kOpener;
  return child.startHelper(channel, call);
}

// Whether this process has a child left, zombie or not.
bool anyChildLeft() {
  int status = 0;
  return !(::waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD);
}

TEST(ChildProcess, AHelperEndedIsReapedLeftAloneOrWaitedFor) {
  for (const bool wait : {false, true}) {
    UniqueFd channel;
    ChildProcess child;
    ASSERT_TRUE(startWaiting(child, channel));
    EXPECT_TRUE(child.running());
    EXPECT_TRUE(child.signal(0));
    child.end(wait);
    EXPECT_FALSE(child.running());
    // Not waited for, it is reaped once it has died.
    for (int k = 0; k < 500 && anyChildLeft(); ++k) {
      reapEnded();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_FALSE(anyChildLeft()) << wait;
  }
}

// An opener ends by itself once its channel closes.
TEST(ChildProcess, AHelperThatEndedOfItselfSaysHow) {
  UniqueFd channel;
  ChildProcess child;
  ASSERT_TRUE(startWaiting(child, channel));
  channel.reset();
  std::optional<int> status;
  for (int k = 0; k < 500 && !status; ++k) {
    status = child.reapIfEnded();
    if (!status) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  EXPECT_FALSE(child.running());
  EXPECT_FALSE(child.signal(0));
  EXPECT_FALSE(anyChildLeft());
}

// A process another forked is signalled, never reaped: its end is the other's
// to tell, and once let go it is not signalled again.
TEST(ChildProcess, OneForkedElsewhereIsSignalledAndLetGo) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (;;) ::pause();
  }
  ASSERT_GT(pid, 0);
  {
    ChildProcess other(pid, UniqueFd());
    EXPECT_TRUE(other.signal(0));
    EXPECT_EQ(other.reapIfEnded(), std::nullopt);
    other.forget();
    EXPECT_FALSE(other.running());
  }
  // Let go, it still runs.
  EXPECT_EQ(::kill(pid, 0), 0);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status));
}

}  // namespace
}  // namespace tagprobe
