// Whole collections: folders walked with -r, and lists of paths read with
// --files0-from.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "support/expected_reports.h"
#include "support/media_edit.h"
#include "support/processes.h"
#include "support/support.h"

namespace {

using testing_support::banner;
using testing_support::baseMp3Report;
using testing_support::copyFixture;
using testing_support::fixture;
using testing_support::readFile;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::runTool;
using testing_support::TempDir;
using testing_support::writeFile;

// A tree with what a collection holds: nested folders, odd-case
// extensions, files that are no media, links.
std::string makeTree(const TempDir& dir) {
  const std::string root = dir / "Music";
  // The empty entry makes the root itself, and each parent comes before its children, since mkdir
  // creates one level only.
  for (const char* folder : {"", "/B", "/a", "/a/deep", "/Z"}) {
    // EXPECT rather than ASSERT: a fatal check returns without a value, which a function returning
    // a string cannot do.
    EXPECT_EQ(::mkdir((root + folder).c_str(), 0755), 0);
  }
  const std::string mp3 = readFile(fixture("base.mp3"));
  // The names make byte order differ from other sorts: "B" and "Z" come before "_", which comes
  // before "a", and "10.mp3" comes before "2.flac.mp3" because '1' is less than '2'.
  for (const char* file : {"/b.mp3", "/B/x.MP3", "/a/2.flac.mp3", "/a/10.mp3", "/a/deep/z.Mp3",
                           "/Z/last.mp3", "/_.mp3"}) {
    writeFile(root + file, mp3);
  }
  writeFile(root + "/notes.txt", "not media\n");
  writeFile(root + "/a/cover.jpg", "jpeg");
  // The target is relative to the link's own folder, so it means Music/a; following it would
  // report the files of that folder twice.
  EXPECT_EQ(::symlink("a", (root + "/link-to-a").c_str()), 0);          // not followed
  EXPECT_EQ(::symlink("b.mp3", (root + "/link-to-b.mp3").c_str()), 0);  // a file: reported
  return root;
}

TEST(Walk, DepthFirstInByteOrderMediaFilesOnly) {
  TempDir cwd;
  makeTree(cwd);
  writeFile(cwd / "loose.txt", "named, so reported");
  const RunResult run = runTool({"-r", "Music", "loose.txt"}, cwd.path());
  std::string expected;
  // Everything below "a" comes out before "b.mp3", and within it the files "10.mp3" and
  // "2.flac.mp3" precede the folder "deep". The text file, the picture and the folder link leave
  // no banner.
  for (const char* file :
       {"Music/B/x.MP3", "Music/Z/last.mp3", "Music/_.mp3", "Music/a/10.mp3", "Music/a/2.flac.mp3",
        "Music/a/deep/z.Mp3", "Music/b.mp3", "Music/link-to-b.mp3"}) {
    expected += banner(file) + baseMp3Report();
  }
  // A file that cannot be read still gets its banner on standard output; the reason goes to
  // standard error.
  expected += banner("loose.txt");
  EXPECT_EQ(run.out, expected);
  EXPECT_EQ(run.err, "tagprobe: \"loose.txt\": the metadata library cannot read it\n");
  const RunResult unwalked = runTool({"Music"}, cwd.path());
  EXPECT_EQ(unwalked.out, banner("Music"));
  EXPECT_EQ(unwalked.err, "tagprobe: \"Music\": Is a directory (use -r to walk it)\n");
  EXPECT_EQ(unwalked.status, 1);
}

// Links a walk finds: to a file beneath the folder walked, read; to a file
// outside it (a secret, say), never opened, and said; to a folder, not
// walked into. With -L every link is followed, wherever it leads, and a
// link back to a folder the walk is in is a loop, said once.
TEST(Walk, LinksAreReadOnlyWhereTheyLeadBeneathTheFolderWalkedUnlessFollowed) {
  TempDir cwd, elsewhere;
  const std::string mp3 = readFile(fixture("base.mp3"));
  writeFile(elsewhere / "secret.mp3", mp3);
  ASSERT_EQ(::mkdir((cwd / "Music").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((cwd / "Music/a").c_str(), 0755), 0);
  writeFile(cwd / "Music/a/in.mp3", mp3);
  ASSERT_EQ(::symlink("a/in.mp3", (cwd / "Music/1-inside.mp3").c_str()), 0);
  ASSERT_EQ(::symlink((elsewhere / "secret.mp3").c_str(), (cwd / "Music/2-outside.mp3").c_str()),
            0);
  ASSERT_EQ(::symlink("../Music/a/in.mp3", (cwd / "Music/3-out-and-in.mp3").c_str()), 0);
  ASSERT_EQ(::symlink(elsewhere.path().c_str(), (cwd / "Music/4-folder").c_str()), 0);
  ASSERT_EQ(::symlink("..", (cwd / "Music/a/5-loop").c_str()), 0);

  const RunResult walked = runTool({"-r", "Music"}, cwd.path());
  EXPECT_EQ(walked.out, banner("Music/1-inside.mp3") + baseMp3Report() +
                            banner("Music/2-outside.mp3") + banner("Music/3-out-and-in.mp3") +
                            baseMp3Report() + banner("Music/a/in.mp3") + baseMp3Report());
  EXPECT_EQ(walked.err, "tagprobe: \"Music/2-outside.mp3\": it leads out of the folder walked\n");
  EXPECT_EQ(walked.status, 1);

  const RunResult followed = runTool({"-r", "-L", "Music"}, cwd.path());
  EXPECT_EQ(followed.out, banner("Music/1-inside.mp3") + baseMp3Report() +
                              banner("Music/2-outside.mp3") + baseMp3Report() +
                              banner("Music/3-out-and-in.mp3") + baseMp3Report() +
                              banner("Music/4-folder/secret.mp3") + baseMp3Report() +
                              banner("Music/a/in.mp3") + baseMp3Report());
  EXPECT_EQ(followed.err,
            "tagprobe: \"Music/a/5-loop\": a file system loop: it leads back to a folder the walk "
            "is in\n");
  EXPECT_EQ(followed.status, 1);
}

// A walk takes no more of its files at once than a window of them, however
// large the tree: behind a first file whose read never returns, the files
// after it are read and their records wait for its turn, a window of them,
// and the walk waits too. Each record here holds a comment of 60 kB: the
// 3000 files' would take 180 MB, a window's (256 at -j 2) 15 MB.
TEST(Walk, BehindAStalledFileTheSupervisorHoldsAWindowOfTheTreeNotAllOfIt) {
  if (testing_support::noWorkerMode())
    GTEST_SKIP() << "a file that stalls is given up on only by killing the worker reading it";
  constexpr int kFiles = 3000;
  TempDir cwd;
  ASSERT_EQ(::mkdir((cwd / "Music").c_str(), 0755), 0);
  copyFixture("base.mp3", cwd, "Music/0-stall.mp3");
  testing_support::makeMp3(cwd, "Music/f0000.mp3", [](TagLib::ID3v2::Tag& tag) {
    tag.setComment(testing_support::utf8(std::string(60000, 'c')));
  });
  for (int i = 1; i < kFiles; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "Music/f%04d.mp3", i);
    ASSERT_EQ(::link((cwd / "Music/f0000.mp3").c_str(), (cwd / name).c_str()), 0);
  }
  constexpr int kWallBudget = 3;
  RunOptions options = testing_support::withFaults({"TAGPROBE_TEST_FAULT_STALL_READ=0-stall.mp3"});
  options.stdoutPath = "/dev/null";
  options.timeoutSeconds = 60;
  // Its peak while the stall holds the others back, shortly before the
  // stalled file's budget ends.
  std::size_t peak = 0;
  options.whileRunning = [&](pid_t pid) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kWallBudget * 1000 - 500));
    peak = testing_support::peakResidentBytes(pid);
  };
  const RunResult run = runTool(
      {"-j", "2", "--summary", "--wall-budget=" + std::to_string(kWallBudget), "-r", "Music"},
      cwd.path(), options);
  EXPECT_FALSE(run.timedOut);
  // The summary's first lines; those after them tell the files' sizes and
  // playing time, which depend on how the library wrote them.
  EXPECT_EQ(run.err.rfind("tagprobe: \"Music/0-stall.mp3\": gave up after 3 s waiting for it to "
                          "be read\nsummary: 3001 files reported, 1 failed, 0 warnings\n",
                          0),
            0U)
      << run.err;
  EXPECT_EQ(run.status, 1);
  EXPECT_GT(peak, 0U);
#ifndef TAGPROBE_SANITIZED
  // The sanitizers keep what is freed for a while and add memory of their
  // own: their peak says nothing of what the supervisor holds.
  EXPECT_LT(peak, std::size_t{64} << 20) << (peak >> 20) << " MiB";
#endif
}

TEST(Walk, AsUserAFolderThatCannotBeReadIsReportedAndTheWalkGoesOn) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads anything";
  TempDir cwd;
  const std::string root = makeTree(cwd);
  ASSERT_EQ(::chmod((root + "/a").c_str(), 0), 0);
  const RunResult run = runTool({"--recursive", "Music"}, cwd.path());
  ::chmod((root + "/a").c_str(), 0755);
  EXPECT_EQ(run.err, "tagprobe: \"Music/a\": Permission denied\n");
  EXPECT_NE(run.out.find(banner("Music/b.mp3")), std::string::npos);
  EXPECT_EQ(run.status, 1);
}

TEST(Walk, NulSeparatedPathsFromAFileOrStandardInput) {
  TempDir cwd;
  const std::string odd = "two\nlines.mp3";
  copyFixture("base.mp3", cwd, odd);
  copyFixture("base.mp3", cwd, "plain.mp3");
  // The last entry needs no NUL after it.
  writeFile(cwd / "list",
            odd + std::string(1, '\0') + "missing.mp3" + std::string(1, '\0') + "plain.mp3");
  const std::string expected =
      banner(odd) + baseMp3Report() + banner("missing.mp3") + banner("plain.mp3") + baseMp3Report();
  const RunResult fromFile = runTool({"--files0-from=list"}, cwd.path());
  EXPECT_EQ(fromFile.out, expected);
  EXPECT_EQ(fromFile.err, "tagprobe: \"missing.mp3\": No such file or directory\n");
  RunOptions fromStdin;
  fromStdin.stdinPath = cwd / "list";
  const RunResult piped = runTool({"--files0-from", "-"}, cwd.path(), fromStdin);
  EXPECT_EQ(piped.out, expected);
  const RunResult missing = runTool({"--files0-from=nolist"}, cwd.path());
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "tagprobe: \"nolist\": No such file or directory\n");
  EXPECT_EQ(missing.status, 2);
}

TEST(Walk, AListWhoseFirstReadFailsCannotBeUsed) {
  TempDir cwd;
  ASSERT_EQ(::mkdir((cwd / "folder").c_str(), 0755), 0);
  struct Case {
    const char* what;
    std::vector<std::string> args;
    RunOptions options;
    std::string err;
  };
  RunOptions closed;
  closed.closedAtStart = {0};
  RunOptions folderAsStdin;
  folderAsStdin.stdinPath = cwd / "folder";
  const Case cases[] = {
      {"standard input closed",
       {"--files0-from=-"},
       closed,
       "tagprobe: \"-\": Bad file descriptor\n"},
      {"a folder", {"--files0-from=folder"}, {}, "tagprobe: \"folder\": Is a directory\n"},
      {"standard input a folder",
       {"--files0-from=-"},
       folderAsStdin,
       "tagprobe: \"-\": Is a directory\n"},
  };
  for (const Case& c : cases) {
    const RunResult run = runTool(c.args, cwd.path(), c.options);
    EXPECT_EQ(run.out, "") << c.what;
    EXPECT_EQ(run.err, c.err) << c.what;
    EXPECT_EQ(run.status, 2) << c.what;
  }
}

}  // namespace
