// What readers taken over by their files send cannot run the supervisor out
// of memory: a record whose JSON is many times its size, and records of
// every kind at once from 256 readers, under a cap on the supervisor's
// address space. No run aborts, and the file after them is reported.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/more_hooks.h"
#include "support/support.h"

namespace {

using testing_support::copyFixture;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::runTool;
using testing_support::TempDir;

// What the supervisor's memory stays under with --json whatever the readers
// send, as docs/robustness.md states it: the records waiting, one round of
// reads past them, and the record whose turn it is at its largest, as bytes
// and decoded.
constexpr long long kStatedPeak = 2560LL << 20;

RunOptions forging(const std::vector<std::string>& settings) {
  RunOptions options;
  testing_support::addPreload(options.environment, TAGPROBE_FORGE_HOOK);
  for (const std::string& setting : settings) options.environment.push_back(setting);
  options.environment.push_back("TAGPROBE_TEST_FORGE_THEN=exit");
  return options;
}

// A title of 100 MiB of U+0001, six JSON bytes each: its line of 600 MiB
// goes out in pieces under a cap of 512 MiB, which it would not fit in
// whole, and the file after it is reported. Made whole, the line took
// 1.8 GiB and the run ended with bad_alloc, the next file lost.
TEST(MemoryAttacks, AJsonLineManyTimesItsRecordGoesOutInPiecesUnderACapItWouldNotFitIn) {
  if (testing_support::noWorkerMode()) GTEST_SKIP() << "needs a worker";
#ifdef TAGPROBE_SANITIZED
  GTEST_SKIP() << "the sanitizers' shadow memory needs no cap of this size";
#endif
  TempDir cwd;
  copyFixture("base.mp3", cwd, "taken.forge");
  copyFixture("base.mp3", cwd, "after.mp3");
  const std::vector<std::string> args = {"-j", "1", "--json", "taken.forge", "after.mp3"};
  // The same with a title of one character, whole.
  const RunResult control = runTool(
      args, cwd.path(), forging({"TAGPROBE_TEST_FORGE_INDEX=0", "TAGPROBE_TEST_FORGE_TITLE=1"}));
  ASSERT_EQ(control.status, 0) << control.err;
  const std::size_t title = control.out.find("\\u0001");
  ASSERT_NE(title, std::string::npos) << control.out;
  const std::string afterTitle = control.out.substr(title + 6);

  constexpr std::size_t kTitle = std::size_t{100} << 20;
  RunOptions options = forging(
      {"TAGPROBE_TEST_FORGE_INDEX=0", "TAGPROBE_TEST_FORGE_TITLE=" + std::to_string(kTitle)});
  options.addressSpaceLimit = 512LL << 20;
  options.outTail = 4096;
  options.timeoutSeconds = 60;
  const RunResult run = runTool(args, cwd.path(), options);
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.outBytes, control.out.size() + (kTitle - 1) * 6);
  EXPECT_EQ(run.outLines, 2U);
  ASSERT_GE(run.out.size(), afterTitle.size() + 12);
  EXPECT_EQ(run.out.substr(run.out.size() - afterTitle.size()), afterTitle);
  // Before it, nothing but the title's escapes.
  const std::string escapes = run.out.substr(0, run.out.size() - afterTitle.size());
  EXPECT_EQ(escapes.find_first_not_of("\\u01"), std::string::npos) << escapes.substr(0, 64);
  EXPECT_EQ(escapes.substr(escapes.size() - 12), "\\u0001\\u0001");
}

// 256 readers at once, each taken over: the first sends a record as large as
// a record may be (a cover of a gigabyte), the second a title of 200 MiB of
// U+0001 (a line of 1.2 GiB), the next eight most of a frame of 128 MiB and
// end (a flood: each such file fails, read twice), the others records of
// 262,140 empty values, which decode to eight times their bytes and fill
// the bound on what waits long before they are done. Under a cap just above
// the stated figure the supervisor ends no run for want of memory, and every
// file is reported, the one after them last. Before, the same took 3.6 GiB.
TEST(MemoryAttacks, WhateverReadersSendTheSupervisorStaysUnderItsStatedPeakAt256Readers) {
  if (testing_support::noWorkerMode()) GTEST_SKIP() << "needs a worker";
#ifdef TAGPROBE_SANITIZED
  GTEST_SKIP() << "the sanitizers' shadow memory needs no cap of this size";
#endif
  TempDir cwd;
  std::vector<std::string> args = {"-j", "256", "--json"};
  std::string err;
  for (int i = 0; i < 256; ++i) {
    const std::string name = i == 0   ? "0-cover-1073700000.forge"
                             : i == 1 ? "1-title-209715200.forge"
                             : i < 10 ? std::to_string(i) + "-flood-128.forge"
                                      : std::to_string(i) + "-values-262140.forge";
    args.push_back(copyFixture("base.mp3", cwd, name).substr(cwd.path().size() + 1));
    if (name.find("flood") != std::string::npos) {
      err += "tagprobe: \"" + name + "\": the worker ended while reading it\n";
    }
  }
  copyFixture("base.mp3", cwd, "after.mp3");
  args.emplace_back("after.mp3");
  const RunResult alone = runTool({"--json", "after.mp3"}, cwd.path());
  ASSERT_EQ(alone.status, 0) << alone.err;

  RunOptions options = forging({"TAGPROBE_TEST_FORGE_BY_NAME=1", "TAGPROBE_TEST_FORGE_INDEX=name"});
  options.addressSpaceLimit = kStatedPeak + (64LL << 20);
  options.outTail = 65536;
  options.timeoutSeconds = 120;
  const RunResult run = runTool(args, cwd.path(), options);
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.err, err);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.outLines, 257U);
  EXPECT_GT(run.outBytes, std::size_t{1200} << 20);
  ASSERT_GE(run.out.size(), alone.out.size());
  EXPECT_EQ(run.out.substr(run.out.size() - alone.out.size()), alone.out);
}

}  // namespace
