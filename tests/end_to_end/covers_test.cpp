// Where covers go and how they are written: names made from the tags, files
// already in the way, what a cover may never replace, failures that cost only
// the cover, and runs stopped or limited while one is written.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/expected_reports.h"
#include "support/media_edit.h"
#include "support/support.h"

namespace {

using testing_support::banner;
using testing_support::copyFixture;
using testing_support::exists;
using testing_support::fixture;
using testing_support::kM4aAudio;
using testing_support::makeM4a;
using testing_support::readFile;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::runTool;
using testing_support::setCover;
using testing_support::setNames;
using testing_support::TempDir;
using testing_support::withFaults;
using testing_support::writeFile;

TEST(Covers, EmptyMp4TagStillPrintsEveryLineAndAnEmptyCover) {
  if (testing_support::noWorkerMode()) GTEST_SKIP() << testing_support::kNoCoversWithoutAWorker;
  TempDir cwd;
  copyFixture("base.m4a", cwd, "base.m4a");
  writeFile(cwd / "__", "an older, longer file of that name");
  const RunResult run = runTool({"base.m4a"}, cwd.path());
  EXPECT_EQ(run.out, banner("base.m4a") + testing_support::baseM4aReport());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(readFile(cwd / "__"), "");
}

// A report whose cover could not be written: the line stays, the audio block
// follows, the failure is on standard error.
void expectCoverFailure(const RunResult& run, const std::string& name, const std::string& reason) {
  const std::string line = "cover written to \"" + name + "\"\n";
  const auto at = run.out.find(line);
  ASSERT_NE(at, std::string::npos) << run.out;
  EXPECT_EQ(run.out.substr(at + line.size()), kM4aAudio);
  EXPECT_EQ(run.err, "tagprobe: cannot write cover \"" + name + "\": " + reason + "\n");
  EXPECT_EQ(run.status, 1);
}

TEST(Covers, CoverNameTooLongForTheFileSystem) {
  if (testing_support::noWorkerMode()) GTEST_SKIP() << testing_support::kNoCoversWithoutAWorker;
  TempDir cwd;
  const std::string title(300, 't');
  makeM4a(cwd, "song.m4a", [&](TagLib::MP4::Tag& tag) { setNames(tag, title, "A", "B"); });
  const RunResult run = runTool({"song.m4a"}, cwd.path());
  expectCoverFailure(run, title + "_A_B", "File name too long");
  EXPECT_EQ(cwd.list(), std::vector<std::string>{"song.m4a"});
}

TEST(Covers, DirectoryInTheWayOfTheCover) {
  if (testing_support::noWorkerMode()) GTEST_SKIP() << testing_support::kNoCoversWithoutAWorker;
  TempDir cwd;
  makeM4a(cwd, "song.m4a", [](TagLib::MP4::Tag& tag) {
    setNames(tag, "T", "A", "B");
    setCover(tag, "image");
  });
  ASSERT_EQ(::mkdir((cwd / "T_A_B").c_str(), 0755), 0);
  const RunResult run = runTool({"song.m4a"}, cwd.path());
  expectCoverFailure(run, "T_A_B", "Is a directory");
  EXPECT_EQ(cwd.list(), (std::vector<std::string>{"T_A_B", "song.m4a"}));
}

TEST(Covers, AsUserAnUnwritableWorkingDirectoryCostsOnlyTheCover) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
  if (testing_support::noWorkerMode()) GTEST_SKIP() << testing_support::kNoCoversWithoutAWorker;
  TempDir cwd;
  makeM4a(cwd, "song.m4a", [](TagLib::MP4::Tag& tag) { setNames(tag, "T", "A", "B"); });
  ::chmod(cwd.path().c_str(), 0555);
  const RunResult run = runTool({"song.m4a"}, cwd.path());
  ::chmod(cwd.path().c_str(), 0755);
  expectCoverFailure(run, "T_A_B", "Permission denied");
}

TEST(Covers, SymbolicLinkInTheWayIsReplacedNotFollowed) {
  if (testing_support::noWorkerMode()) GTEST_SKIP() << testing_support::kNoCoversWithoutAWorker;
  TempDir cwd, elsewhere;
  writeFile(elsewhere / "target", "must stay");
  makeM4a(cwd, "song.m4a", [](TagLib::MP4::Tag& tag) {
    setNames(tag, "T", "A", "B");
    setCover(tag, "image");
  });
  ASSERT_EQ(::symlink((elsewhere / "target").c_str(), (cwd / "T_A_B").c_str()), 0);
  const RunResult run = runTool({"song.m4a"}, cwd.path());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(readFile(elsewhere / "target"), "must stay");
  struct stat info = {};
  ASSERT_EQ(::lstat((cwd / "T_A_B").c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(readFile(cwd / "T_A_B"), "image");
}

TEST(Covers, ExistingCoverFilesAreReplacedExactlyAndTheLaterFileWins) {
  if (testing_support::noWorkerMode()) GTEST_SKIP() << testing_support::kNoCoversWithoutAWorker;
  TempDir cwd;
  const std::string large(200000, 'L');
  makeM4a(cwd, "first.m4a", [](TagLib::MP4::Tag& tag) {
    setNames(tag, "Same", "Same", "Same");
    setCover(tag, "first cover");
  });
  makeM4a(cwd, "second.m4a", [](TagLib::MP4::Tag& tag) {
    setNames(tag, "Same", "Same", "Same");
    setCover(tag, "second");
  });
  writeFile(cwd / "Same_Same_Same", large);
  RunResult run = runTool({"first.m4a"}, cwd.path());
  EXPECT_EQ(readFile(cwd / "Same_Same_Same"), "first cover");
  run = runTool({"first.m4a", "second.m4a"}, cwd.path());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(readFile(cwd / "Same_Same_Same"), "second");
  EXPECT_EQ(cwd.list(), (std::vector<std::string>{"Same_Same_Same", "first.m4a", "second.m4a"}));
}

TEST(Covers, SlashInTheTagStaysInsideTheWorkingDirectory) {
  if (testing_support::noWorkerMode()) GTEST_SKIP() << testing_support::kNoCoversWithoutAWorker;
  TempDir cwd;
  ASSERT_EQ(::mkdir((cwd / "AC").c_str(), 0755), 0);
  makeM4a(cwd, "song.m4a", [](TagLib::MP4::Tag& tag) {
    setNames(tag, "AC/DC", "..", "/etc/passwd");
    setCover(tag, "image");
  });
  const RunResult run = runTool({"song.m4a"}, cwd.path());
  EXPECT_NE(run.out.find("cover written to \"AC_DC_..__etc_passwd\"\n"), std::string::npos)
      << run.out;
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(readFile(cwd / "AC_DC_..__etc_passwd"), "image");
  EXPECT_EQ(cwd.list(), (std::vector<std::string>{"AC", "AC_DC_..__etc_passwd", "song.m4a"}));
}

TEST(Covers, ACoverNeverReplacesAnInputFile) {
  if (testing_support::noWorkerMode()) GTEST_SKIP() << testing_support::kNoCoversWithoutAWorker;
  // The library finds an M4A by its content whatever its name, so a file
  // named after its own tags is its own cover file's name.
  TempDir cwd;
  makeM4a(cwd, "T_A_B", [](TagLib::MP4::Tag& tag) {
    setNames(tag, "T", "A", "B");
    setCover(tag, "image");
  });
  makeM4a(cwd, "a.m4a", [](TagLib::MP4::Tag& tag) {
    setNames(tag, "X", "Y", "Z");
    setCover(tag, "image");
  });
  copyFixture("base.mp3", cwd, "X_Y_Z");
  ASSERT_EQ(::link((cwd / "a.m4a").c_str(), (cwd / "hard link.m4a").c_str()), 0);
  // An argument that is a symbolic link named like its file's cover: the
  // link is the name it was given by.
  makeM4a(cwd, "linked.m4a", [](TagLib::MP4::Tag& tag) {
    setNames(tag, "L", "M", "N");
    setCover(tag, "image");
  });
  ASSERT_EQ(::symlink("linked.m4a", (cwd / "L_M_N").c_str()), 0);
  const std::string originals[] = {readFile(cwd / "T_A_B"), readFile(cwd / "a.m4a"),
                                   readFile(cwd / "linked.m4a")};
  const std::string refused = ": it would replace an input file\n";
  const struct {
    std::vector<std::string> args;
    std::string cover;
  } cases[] = {
      {{"T_A_B"}, "T_A_B"},
      // A later argument is protected as well as the one being reported.
      {{"a.m4a", "X_Y_Z"}, "X_Y_Z"},
      {{"L_M_N"}, "L_M_N"},
  };
  for (const auto& c : cases) {
    const RunResult run = runTool(c.args, cwd.path());
    EXPECT_EQ(run.err, "tagprobe: cannot write cover \"" + c.cover + "\"" + refused);
    EXPECT_EQ(run.status, 1) << c.args[0];
    EXPECT_NE(run.out.find("cover written to \"" + c.cover + "\"\n" + kM4aAudio), std::string::npos)
        << run.out;
  }

  // A hard link is the same file under another name.
  ASSERT_EQ(::unlink((cwd / "X_Y_Z").c_str()), 0);
  ASSERT_EQ(::link((cwd / "a.m4a").c_str(), (cwd / "X_Y_Z").c_str()), 0);
  const RunResult linked = runTool({"hard link.m4a"}, cwd.path());
  EXPECT_EQ(linked.err, "tagprobe: cannot write cover \"X_Y_Z\"" + refused);
  EXPECT_EQ(readFile(cwd / "T_A_B"), originals[0]);
  EXPECT_EQ(readFile(cwd / "a.m4a"), originals[1]);
  EXPECT_EQ(readFile(cwd / "X_Y_Z"), originals[1]);
  EXPECT_EQ(readFile(cwd / "linked.m4a"), originals[2]);
  char target[64] = {};
  EXPECT_EQ(::readlink((cwd / "L_M_N").c_str(), target, sizeof target - 1), 10);
  EXPECT_STREQ(target, "linked.m4a");
  EXPECT_EQ(cwd.list(), (std::vector<std::string>{"L_M_N", "T_A_B", "X_Y_Z", "a.m4a",
                                                  "hard link.m4a", "linked.m4a"}));
}

TEST(Covers, IntoAFolderOrNotAtAll) {
  if (testing_support::noWorkerMode()) GTEST_SKIP() << testing_support::kNoCoversWithoutAWorker;
  TempDir cwd;
  copyFixture("tagged.m4a", cwd, "song.m4a");
  ASSERT_EQ(::mkdir((cwd / "art").c_str(), 0755), 0);
  const std::string name = "Independent Title_Some Artist_An Album";
  const RunResult into = runTool({"--covers=art", "song.m4a"}, cwd.path());
  EXPECT_NE(into.out.find("cover written to \"art/" + name + "\"\n"), std::string::npos);
  EXPECT_EQ(readFile(cwd / ("art/" + name)), readFile(fixture("cover.png")));
  EXPECT_FALSE(exists(cwd / name));
  EXPECT_EQ(into.status, 0);

  const RunResult none = runTool({"--no-covers", "song.m4a"}, cwd.path());
  EXPECT_EQ(none.out.find("cover written to"), std::string::npos);
  EXPECT_EQ(none.err, "");
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(cwd.list(), (std::vector<std::string>{"art", "song.m4a"}));

  const RunResult missing = runTool({"--covers=nowhere", "song.m4a"}, cwd.path());
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "tagprobe: \"nowhere\": No such file or directory\n");
  EXPECT_EQ(missing.status, 2);
}

// Covers land in the working folder only for the plain report: the text of
// file arguments. Every other mode leaves the folder as it was, unless
// --covers (the working folder) or --covers=DIR asks for them.
TEST(Covers, OnlyThePlainReportWritesThemUnlessAsked) {
  if (testing_support::noWorkerMode()) GTEST_SKIP() << testing_support::kNoCoversWithoutAWorker;
  const std::string name = "Independent Title_Some Artist_An Album";
  const struct {
    std::vector<std::string> args;
    bool written;  // the cover is in the working folder afterwards
  } cases[] = {
      {{"song.m4a"}, true},
      {{"-j", "2", "song.m4a", "song.m4a"}, true},
      {{"--json", "song.m4a"}, false},
      {{"-r", "."}, false},
      {{"-r", "song.m4a"}, false},
      {{"--files0-from=list"}, false},
      {{"--json", "--covers", "song.m4a"}, true},
      {{"-r", "--covers", "."}, true},
      {{"--files0-from=list", "--covers"}, true},
      {{"--covers", "song.m4a"}, true},
      {{"--no-covers", "song.m4a"}, false},
  };
  for (const auto& c : cases) {
    TempDir cwd;
    copyFixture("tagged.m4a", cwd, "song.m4a");
    writeFile(cwd / "list", std::string("song.m4a\0", 9));
    const RunResult run = runTool(c.args, cwd.path());
    const std::string shown = c.args.front() + " " + c.args.back();
    EXPECT_EQ(run.err, "") << shown;
    EXPECT_EQ(run.status, 0) << shown;
    std::vector<std::string> after{"list", "song.m4a"};
    if (c.written) after.insert(after.begin(), name);
    EXPECT_EQ(cwd.list(), after) << shown;
    if (c.written) {
      EXPECT_EQ(readFile(cwd / name), readFile(fixture("cover.png"))) << shown;
    }
    // The text report says so when, and only when, it writes the cover.
    if (c.args.front() != "--json") {
      EXPECT_EQ(run.out.find("cover written to") != std::string::npos, c.written) << shown;
    }
  }
}

// A walk or a list names its files as it goes: a cover never replaces an
// existing file that such a run might yet report.
TEST(Covers, AWalkNeverReplacesAFileItMightReport) {
  if (testing_support::noWorkerMode()) GTEST_SKIP() << testing_support::kNoCoversWithoutAWorker;
  TempDir cwd;
  ASSERT_EQ(::mkdir((cwd / "in").c_str(), 0755), 0);
  testing_support::makeM4a(cwd, "in/song.m4a", [](TagLib::MP4::Tag& tag) {
    testing_support::setNames(tag, "x", "y", "z.mp3");
  });
  writeFile(cwd / "x_y_z.mp3", "an input, perhaps");
  const RunResult walked = runTool({"-r", "--covers", "in"}, cwd.path());
  EXPECT_EQ(walked.err,
            "tagprobe: cannot write cover \"x_y_z.mp3\": it would replace an input file\n");
  EXPECT_EQ(readFile(cwd / "x_y_z.mp3"), "an input, perhaps");
  EXPECT_EQ(walked.status, 1);
  const RunResult named = runTool({"in/song.m4a"}, cwd.path());
  EXPECT_EQ(named.err, "");
  EXPECT_NE(readFile(cwd / "x_y_z.mp3"), "an input, perhaps");
}

// The line comes before the cover file is made, so that a run stopped then
// has said where the cover was going: the hook holds the cover's name back
// until the test has looked.
TEST(Covers, TheCoverLineIsOutBeforeTheCoverIsWritten) {
  // The fault hook's wait for its release runs in the process that writes the
  // cover: confined without a worker, it may not make the calls it waits with.
  if (testing_support::noWorkerMode())
    GTEST_SKIP() << "the fault hook waits with calls the confined process refuses";
  const std::string cover = "Independent Title_Some Artist_An Album";
  const std::string image = readFile(testing_support::fixture("cover.png"));
  for (const bool older : {false, true}) {
    TempDir cwd, control;
    copyFixture("tagged.m4a", cwd, "song.m4a");
    // Replaced through a temporary name, renamed over it.
    if (older) writeFile(cwd / cover, "an older cover");
    const std::string release = control / "release";
    RunOptions options = withFaults(
        {"TAGPROBE_TEST_FAULT_STALL_LINK=" + cover, "TAGPROBE_TEST_FAULT_RELEASE=" + release});
    options.stdoutPath = control / "out";
    bool lineFirst = false;
    options.whileRunning = [&](pid_t) {
      const std::string line = "cover written to \"" + cover + "\"\n";
      const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      bool seen = false;
      while (!(seen = readFile(control / "out").find(line) != std::string::npos) &&
             std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      lineFirst = seen && !(exists(cwd / cover) && readFile(cwd / cover) == image);
      writeFile(release, "");
    };
    const RunResult run = runTool({"song.m4a"}, cwd.path(), options);
    EXPECT_TRUE(lineFirst) << older;
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readFile(cwd / cover), image) << older;
    EXPECT_EQ(cwd.list(), (std::vector<std::string>{cover, "song.m4a"})) << older;
  }
}

// A SIGKILL between linking a cover under a temporary name and renaming it
// leaves that name; the next run that replaces a cover there removes it.
TEST(Covers, ATemporaryCoverLeftByAKilledRunIsRemovedByTheNext) {
  if (testing_support::noWorkerMode()) GTEST_SKIP() << testing_support::kNoCoversWithoutAWorker;
  TempDir cwd;
  copyFixture("tagged.m4a", cwd, "song.m4a");
  const std::string cover = "Independent Title_Some Artist_An Album";
  writeFile(cwd / cover, "an older cover");
  const std::string stale = ".tagprobe-2147483646-0.tmp";  // no such process
  const std::string recent = ".tagprobe-2147483646-1.tmp";
  const std::string live = ".tagprobe-" + std::to_string(::getpid()) + "-0.tmp";
  for (const std::string& name : {stale, recent, live}) writeFile(cwd / name, "partial");
  const timespec longAgo[2] = {{1000000000, 0}, {1000000000, 0}};
  for (const std::string& name : {stale, live}) {
    ASSERT_EQ(::utimensat(AT_FDCWD, (cwd / name).c_str(), longAgo, 0), 0);
  }
  const RunResult run = runTool({"song.m4a"}, cwd.path());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(readFile(cwd / cover), readFile(testing_support::fixture("cover.png")));
  EXPECT_FALSE(exists(cwd / stale));
  EXPECT_TRUE(exists(cwd / recent));  // it may be a run in progress
  EXPECT_TRUE(exists(cwd / live));
}

#ifndef TAGPROBE_SANITIZED
// Without /proc (a private mount namespace) a file to read cannot be opened
// by the handle that was checked, and a path opened again could be anything
// by then: no file is opened, each says why, and no cover is written. (How
// a cover goes the named way where unnamed files cannot be linked, the
// ReplaceFile suite shows.) The sanitizers' runtime needs /proc itself.
TEST(Covers, WithoutProcNoFileIsOpenedAndEachSaysWhy) {
  TempDir cwd;
  copyFixture("tagged.m4a", cwd, "song.m4a");
  const std::string cover = "Independent Title_Some Artist_An Album";
  writeFile(cwd / cover, "an older cover");
  const std::string command = "cd '" + cwd.path() + "' && mount -t tmpfs none /proc && exec '" +
                              testing_support::toolBinary() + "' song.m4a >out 2>err";
  const std::string shell = "unshare -rm sh -c \"" + command + "\" 2>/dev/null";
  const int status = std::system(shell.c_str());
  if (!exists(cwd / "out")) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_NE(status, 0);
  EXPECT_EQ(readFile(cwd / "out"), banner("song.m4a"));
  EXPECT_EQ(readFile(cwd / "err"),
            "tagprobe: \"song.m4a\": it cannot be opened safely: /proc is not mounted\n");
  EXPECT_EQ(readFile(cwd / cover), "an older cover");
}

#endif

TEST(Covers, ATerminatingSignalMidCoverEndsTheRunByThatSignalAndLeavesNoTemporaryFile) {
  if (testing_support::noWorkerMode()) GTEST_SKIP() << testing_support::kNoCoversWithoutAWorker;
  // A cover large enough that the signal finds it being written.
  TempDir cwd;
  makeM4a(cwd, "song.m4a", [](TagLib::MP4::Tag& tag) {
    setNames(tag, "T", "A", "B");
    setCover(tag, std::string(128 << 20, 'c'));
  });
  for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    TempDir capture;
    RunOptions options;
    options.stdoutPath = capture / "report";
    options.whileRunning = [&](pid_t pid) {
      // The line comes just before the cover is written.
      const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (readFile(capture / "report").find("cover written to") == std::string::npos &&
             std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      ::kill(-pid, sig);
    };
    const RunResult run = runTool({"song.m4a"}, cwd.path(), options);
    EXPECT_EQ(run.signal, sig) << strsignal(sig) << ", exit status " << run.status;
    EXPECT_EQ(run.err, "") << strsignal(sig);
    // Either no cover, or the whole of it: never a part, never a temporary.
    const std::vector<std::string> names = cwd.list();
    for (const std::string& name : names) {
      EXPECT_TRUE(name == "song.m4a" || name == "T_A_B") << name << " after " << strsignal(sig);
    }
    if (testing_support::exists(cwd / "T_A_B")) {
      EXPECT_EQ(readFile(cwd / "T_A_B").size(), std::size_t{128} << 20);
      ::unlink((cwd / "T_A_B").c_str());
    }
  }
}

TEST(Covers, AnUnchangedCoverIsNotWrittenAgain) {
  if (testing_support::noWorkerMode()) GTEST_SKIP() << testing_support::kNoCoversWithoutAWorker;
  TempDir cwd;
  copyFixture("tagged.m4a", cwd, "song.m4a");
  const std::string cover = cwd / "Independent Title_Some Artist_An Album";
  ASSERT_EQ(runTool({"song.m4a"}, cwd.path()).status, 0);
  const timespec longAgo[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, cover.c_str(), longAgo, 0), 0);
  struct stat before = {};
  ASSERT_EQ(::stat(cover.c_str(), &before), 0);
  ASSERT_EQ(runTool({"song.m4a"}, cwd.path()).status, 0);
  struct stat after = {};
  ASSERT_EQ(::stat(cover.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  // Other bytes under the name are replaced as ever.
  writeFile(cover, "an older cover");
  ASSERT_EQ(runTool({"song.m4a"}, cwd.path()).status, 0);
  EXPECT_EQ(readFile(cover), readFile(testing_support::fixture("cover.png")));
}

}  // namespace
