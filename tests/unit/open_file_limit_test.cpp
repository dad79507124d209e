/*
 * Tries raiseOpenFileLimit under different pairs of soft and hard limits, each in a forked child
 * that sets them, calls it and reports through its exit status. A wanted 200 under a hard limit of
 * 100 must give 100, and a soft limit of 150 must survive a wanted 100.
 */
#include "supervision/open_file_limit.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tagprobe {
namespace {

// Each case in a child of its own: a hard limit once lowered stays so.
TEST(OpenFileLimit, RaisesTheSoftLimitWithinTheHardOneAndNeverLowersIt) {
  rlimit ours = {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &ours), 0);
  // The cases set hard limits of up to 256, and raising a hard limit takes privileges.
  if (ours.rlim_max < 256) GTEST_SKIP() << "needs a hard limit of 256 open files";
  const struct {
    const char* what;
    rlim_t soft, hard;
    std::size_t wanted, returned;
    rlim_t softAfter;
  } cases[] = {
      {"raised to what is wanted", 32, 256, 200, 200, 200},
      {"raised only as far as the hard limit", 32, 100, 200, 100, 100},
      {"kept where it is higher already", 150, 256, 100, 150, 150},
      {"kept where the hard limit allows no more", 32, 32, 200, 32, 32},
      {"kept where it is what is wanted", 100, 256, 100, 100, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const pid_t pid = ::fork();
    if (pid == 0) {
      const rlimit set{c.soft, c.hard};
      // The child leaves by _exit, so it does not run the exit handlers or flush the buffers it
      // shares a copy of with the test runner.
      if (::setrlimit(RLIMIT_NOFILE, &set) != 0) ::_exit(2);
      if (raiseOpenFileLimit(c.wanted) != c.returned) ::_exit(3);
      rlimit now = {};
      ::getrlimit(RLIMIT_NOFILE, &now);
      if (now.rlim_cur != c.softAfter) ::_exit(4);
      if (now.rlim_max != c.hard) ::_exit(5);
      ::_exit(0);
    }
    ASSERT_GT(pid, 0);
    int status = -1;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: could not set the limits, 3: returned, "
                                         "4: soft limit after, 5: hard limit after";
  }
}

}  // namespace
}  // namespace tagprobe
