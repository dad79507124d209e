// Where a walk stops and where a list ends: a link out of the walked tree is
// not followed, and a list's last entry needs no NUL after it, even when the
// list comes through a pipe in pieces.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "common/unique_fd.h"
#include "support/expected_reports.h"
#include "support/support.h"

namespace {

using testing_support::banner;
using testing_support::baseMp3Report;
using testing_support::copyFixture;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::runTool;
using testing_support::TempDir;

TEST(WalkAndListEdges, ALinkToAFolderOutsideTheTreeIsNotWalked) {
  TempDir cwd, outside;
  ASSERT_EQ(::mkdir((cwd / "Music").c_str(), 0755), 0);
  copyFixture("base.mp3", cwd, "Music/in.mp3");
  copyFixture("base.mp3", outside, "out.mp3");
  ASSERT_EQ(::mkdir((outside / "deeper").c_str(), 0755), 0);
  copyFixture("base.mp3", outside, "deeper/out.mp3");
  ASSERT_EQ(::symlink(outside.path().c_str(), (cwd / "Music/away").c_str()), 0);
  ASSERT_EQ(::symlink((outside / "deeper").c_str(), (cwd / "Music/z").c_str()), 0);
  const RunResult run = runTool({"-r", "Music"}, cwd.path());
  EXPECT_EQ(run.out, banner("Music/in.mp3") + baseMp3Report());
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
}

// printf 'a.mp3\0b.mp3' | tagprobe --files0-from=-, with the pipe fed in two
// pieces that split the last entry.
TEST(WalkAndListEdges, TheLastEntryThroughAPipeNeedsNoNul) {
  TempDir cwd;
  copyFixture("base.mp3", cwd, "a.mp3");
  copyFixture("base.mp3", cwd, "b.mp3");
  ASSERT_EQ(::mkfifo((cwd / "pipe").c_str(), 0644), 0);
  // Held open for both ends, so that the tool's open does not wait for a
  // writer; closed, it leaves the tool the only end and the end of the list.
  tagprobe::UniqueFd feed(::open((cwd / "pipe").c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(feed);
  RunOptions options;
  options.stdinPath = cwd / "pipe";
  options.whileRunning = [&](pid_t) {
    const std::string first("a.mp3\0b.", 8);
    ASSERT_EQ(::write(feed.get(), first.data(), first.size()), 8);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(::write(feed.get(), "mp3", 3), 3);
    feed.reset();
  };
  const RunResult run = runTool({"--files0-from=-"}, cwd.path(), options);
  EXPECT_EQ(run.out, banner("a.mp3") + baseMp3Report() + banner("b.mp3") + baseMp3Report());
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
}

}  // namespace
