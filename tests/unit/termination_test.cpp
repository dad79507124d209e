#include "supervision/termination.h"

#include "common/armed_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/support.h"
#include "write/replace_file.h"

namespace tagprobe {
namespace {

using testing_support::exists;
using testing_support::TempDir;
using testing_support::writeFile;

// Runs BODY in a child with the handlers installed; returns its wait status.
template <typename Body>
int inChild(const Body& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (const int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) ::signal(sig, SIG_DFL);
    handleTerminationSignals();
    body();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

TEST(Termination, ASignalRemovesTheArmedFileAndEndsTheProcessByThatSignal) {
  for (const int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) {
    TempDir dir;
    writeFile(dir / "partial.tmp", "half a cover");
    writeFile(dir / "other", "kept");
    const int status = inChild([&] {
      const int dirFd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
      armCleanup(dirFd, "partial.tmp");
      ::raise(sig);
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << strsignal(sig);
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_FALSE(exists(dir / "partial.tmp")) << strsignal(sig);
    EXPECT_TRUE(exists(dir / "other"));
  }
}

// The named way, where a file system has no unnamed files: asked whether the
// older cover may go, the temporary file is written and named, and the
// signal lands then.
TEST(Termination, ASignalDuringAReplaceThroughANamedFileLeavesNoTemporaryFile) {
  for (const int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) {
    TempDir dir;
    writeFile(dir / "cover", "older");
    const int status = inChild([&] {
      const int dirFd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
      replaceFileThroughNamedFile(dirFd, "cover", "newer", 5, [sig](const struct stat&, bool) {
        ::raise(sig);
        return true;
      });
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << strsignal(sig);
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_EQ(dir.list(), std::vector<std::string>{"cover"}) << strsignal(sig);
    EXPECT_EQ(testing_support::readFile(dir / "cover"), "older");
  }
}

TEST(Termination, ADisarmedFileStaysAndAnIgnoredSignalStaysIgnored) {
  TempDir dir;
  writeFile(dir / "cover", "complete");
  const int status = inChild([&] {
    ::signal(SIGINT, SIG_IGN);
    handleTerminationSignals();
    armCleanup(AT_FDCWD, (dir / "cover").c_str());
    disarmCleanup();
    ::raise(SIGINT);  // ignored, as a shell leaves it for background jobs
    ::raise(SIGTERM);
  });
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  EXPECT_TRUE(exists(dir / "cover"));
}

}  // namespace
}  // namespace tagprobe
