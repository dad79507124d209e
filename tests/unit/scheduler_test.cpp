// Each rule of the pool, on its own, with the clock and the readers as the
// rule sees them.
#include "supervision/scheduler.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace tagprobe::schedule {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr Nanoseconds kNow = seconds(100);

// A running reader with QUEUED files, on the first since AGO.
ReaderView running(std::size_t queued, Nanoseconds ago = milliseconds(0)) {
  ReaderView reader;
  reader.running = true;
  reader.handedNothing = queued == 0;
  reader.queued = queued;
  reader.fileStarted = kNow - ago;
  return reader;
}

ReaderView place() { return ReaderView{}; }

TEST(Scheduler, AReaderPerFileHoldsOneFileAndAShareAWindowOfThem) {
  EXPECT_EQ(shapeFor(4, true, 100).perReader, 1U);
  EXPECT_EQ(shapeFor(4, false, 100).perReader, kFilesInFlight);
  EXPECT_EQ(shapeFor(0, false, 0).readers, 1U);
  EXPECT_EQ(shapeFor(0, false, 0).openBudget, 1U);
}

TEST(Scheduler, TheDescriptorsLeftAfterTheRunsOwnGoFourToAFile) {
  const struct {
    std::size_t window, soft, budget;
  } cases[] = {
      {1920, 1024, (1024 - 64) / 4},  // the common default limit
      {128, 1024, 128},               // the window bounds it
      {1920, 64 + 16, 4},             // too few to share: four all the same
      {1920, 64 + 17, 4},             // the first limit that gives more
      {1920, 100000, 1920},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(descriptorBudget(c.window, c.soft), c.budget) << c.window << " " << c.soft;
  }
  EXPECT_EQ(wantedOpenFiles(128), 128U * 4 + 64);
}

TEST(Scheduler, AReaderPerFileHasAZygoteForEveryFourJobsAndFourAtMost) {
  const struct {
    std::size_t jobs;
    bool perFile;
    std::size_t zygotes;
  } cases[] = {{1, true, 1},  {4, true, 1},   {5, true, 2}, {15, true, 4},
               {64, true, 4}, {15, false, 1}, {1, false, 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(zygoteCount(c.jobs, c.perFile), c.zygotes) << c.jobs << " " << c.perFile;
  }
}

TEST(Scheduler, AReaderOnItsFileForTheNoProgressTimeShowsNoProgressUnlessHeld) {
  EXPECT_FALSE(showsNoProgress(running(0, seconds(5)), kNow));  // on no file
  EXPECT_FALSE(showsNoProgress(running(1, kNoProgress - milliseconds(1)), kNow));
  EXPECT_TRUE(showsNoProgress(running(1, kNoProgress), kNow));
  ReaderView held = running(3, seconds(5));
  held.held = true;  // its wait is the supervisor's, not its file's
  EXPECT_FALSE(showsNoProgress(held, kNow));
}

TEST(Scheduler, AReaderTakesFilesUnlessItGaveUpItsQueueWasToldNoMoreOrShowsNoProgress) {
  EXPECT_TRUE(takesFiles(running(2, milliseconds(10)), kNow));
  ReaderView gaveUp = running(1);
  gaveUp.gaveUpQueue = true;
  EXPECT_FALSE(takesFiles(gaveUp, kNow));
  ReaderView told = running(0);
  told.toldNoMore = true;
  EXPECT_FALSE(takesFiles(told, kNow));
  EXPECT_FALSE(takesFiles(running(2, kNoProgress), kNow));
}

TEST(Scheduler, AReaderWithNoProgressGivesUpTheFilesBehindItsFileOnce) {
  EXPECT_TRUE(givesUpQueue(running(2, kNoProgress), kNow));
  EXPECT_FALSE(givesUpQueue(running(1, seconds(20)), kNow));  // nothing behind it
  EXPECT_FALSE(givesUpQueue(running(2, kNoProgress - milliseconds(1)), kNow));
  ReaderView gaveUp = running(2, seconds(20));
  gaveUp.gaveUpQueue = true;
  EXPECT_FALSE(givesUpQueue(gaveUp, kNow));
  ReaderView ended = running(2, seconds(20));
  ended.running = false;
  EXPECT_FALSE(givesUpQueue(ended, kNow));
}

TEST(Scheduler, ABatchIsHalfOfWhatAReaderHoldsAndOfItsShareOfTheDescriptors) {
  EXPECT_EQ(batchSize(shapeFor(15, false, 1920)), 64U);
  EXPECT_EQ(batchSize(shapeFor(15, false, 240)), 8U);  // a low limit on open files
  EXPECT_EQ(batchSize(shapeFor(15, true, 1920)), 0U);  // one file each: no batch
  EXPECT_EQ(batchSize(shapeFor(4, false, 4)), 0U);
}

TEST(Scheduler, FilesGoOutInOrderUnlessAnEarlierOpenIsSlow) {
  const Opening earliest{FileId{5}, kNow - milliseconds(10)};
  EXPECT_TRUE(inTurn(FileId{9}, std::nullopt, kNow));  // nothing being opened
  EXPECT_TRUE(inTurn(FileId{4}, earliest, kNow));      // opened before it
  EXPECT_FALSE(inTurn(FileId{9}, earliest, kNow));
  const Opening slow{FileId{5}, kNow - kSlowFile - milliseconds(1)};
  EXPECT_TRUE(inTurn(FileId{9}, slow, kNow));
}

TEST(Scheduler, AFileGoesToTheReaderWithTheFewestFilesThatTakesOne) {
  const Shape shape = shapeFor(4, false, 1920);
  ReaderView unusable = place();
  unusable.unusable = true;
  ReaderView full = running(kFilesInFlight);
  ReaderView notRefilled = running(1);
  notRefilled.refills = false;  // held more than a batch when the round began
  std::vector<ReaderView> readers = {running(5), running(2), unusable, notRefilled, full};
  EXPECT_EQ(chooseReader(readers, shape, false, false, kNow), 1U);
  // A place without a reader takes one only when one starts at once.
  readers.push_back(place());
  EXPECT_EQ(chooseReader(readers, shape, false, false, kNow), 1U);
  EXPECT_EQ(chooseReader(readers, shape, false, true, kNow), 5U);
  // A reader that shows no progress takes none.
  readers = {running(3, kNoProgress), running(7)};
  EXPECT_EQ(chooseReader(readers, shape, false, false, kNow), 1U);
  readers = {unusable, full};
  EXPECT_EQ(chooseReader(readers, shape, false, true, kNow), std::nullopt);
}

// A file read once more may have been lied about by the reader it had: it
// goes to a reader that has seen no file, never to one that has.
TEST(Scheduler, AFileReadOnceMoreGoesOnlyToAFreshReader) {
  const Shape shape = shapeFor(3, false, 1920);
  ReaderView idleAfterFiles = running(0);
  idleAfterFiles.handedNothing = false;
  std::vector<ReaderView> readers = {idleAfterFiles, running(1), place()};
  EXPECT_EQ(chooseReader(readers, shape, true, true, kNow), 2U);
  readers = {idleAfterFiles, running(0)};
  EXPECT_EQ(chooseReader(readers, shape, true, true, kNow), 1U);
  readers = {idleAfterFiles, running(1)};
  EXPECT_EQ(chooseReader(readers, shape, true, true, kNow), std::nullopt);
}

TEST(Scheduler, AReaderWithFilesQueuedIsSentMoreOnlyABatchAtATimeWhileMoreAreOpened) {
  EXPECT_TRUE(waitsForBatch(running(2), true, true, 3, 64));
  EXPECT_FALSE(waitsForBatch(running(1), true, true, 3, 64));   // on its one file
  EXPECT_FALSE(waitsForBatch(running(2), false, true, 3, 64));  // nothing being opened
  EXPECT_FALSE(waitsForBatch(running(2), true, false, 3, 64));  // no more to come
  EXPECT_FALSE(waitsForBatch(running(2), true, true, 64, 64));  // a batch is ready
}

TEST(Scheduler, AReaderGoesAfterASlowFileAnExhaustedMemoryItsQueueGivenUpOrItsOneFile) {
  EXPECT_FALSE(goesAfterRecord(running(1, milliseconds(20)), kNow, false, false));
  EXPECT_TRUE(goesAfterRecord(running(1, kSlowFile + milliseconds(1)), kNow, false, false));
  EXPECT_FALSE(goesAfterRecord(running(1, kSlowFile), kNow, false, false));
  EXPECT_TRUE(goesAfterRecord(running(1), kNow, true, false));
  EXPECT_TRUE(goesAfterRecord(running(1), kNow, false, true));
  ReaderView gaveUp = running(1);
  gaveUp.gaveUpQueue = true;
  EXPECT_TRUE(goesAfterRecord(gaveUp, kNow, false, false));
}

TEST(Scheduler, AFileIsBlamedForItsReadersEndOnlyOnItsSecondRead) {
  EXPECT_TRUE(readsAgain(false, false));
  EXPECT_FALSE(readsAgain(true, false));
  // A budget it overran is its own, the first time already.
  EXPECT_FALSE(readsAgain(false, true));
}

TEST(Scheduler, AReaderIsToldThereAreNoMoreFilesOnlyOnceNoneAreComing) {
  EXPECT_TRUE(toldNoMoreFiles(running(3), false, false));
  EXPECT_FALSE(toldNoMoreFiles(running(3), true, false));
  // A reader per file, told while on its file, would end halfway through.
  EXPECT_FALSE(toldNoMoreFiles(running(1), false, true));
  EXPECT_TRUE(toldNoMoreFiles(running(0), false, true));
  ReaderView told = running(0);
  told.toldNoMore = true;
  EXPECT_FALSE(toldNoMoreFiles(told, false, false));
  EXPECT_FALSE(toldNoMoreFiles(place(), false, false));
}

TEST(Scheduler, ReadersAreForkedAheadAsTheFilesComingAreWorthIt) {
  const std::vector<ReaderView> idle(8, place());
  EXPECT_EQ(forksWanted(idle, 0, false, kNow), 0U);
  EXPECT_EQ(forksWanted(idle, 1, false, kNow), 1U);
  EXPECT_EQ(forksWanted(idle, 16, false, kNow), 4U);     // the square root of the files
  EXPECT_EQ(forksWanted(idle, 10000, false, kNow), 8U);  // no more than the places
  // Readers that take files count against it; one stuck on a file does not.
  std::vector<ReaderView> some = {running(1), running(1, kNoProgress), place(), place()};
  EXPECT_EQ(forksWanted(some, 9, false, kNow), 2U);
  // A reader per file: several ready at once, within a bound.
  EXPECT_EQ(forksWanted(idle, 3, true, kNow), 3U);
  EXPECT_EQ(forksWanted(idle, 100, true, kNow), 16U);
  EXPECT_EQ(forksWanted(std::vector<ReaderView>(64, place()), 1000, true, kNow), kForkedAhead);
}

TEST(Scheduler, AReaderIsLookedAtWhenItsCheckItsBudgetOrItsNoProgressTimeIsDue) {
  const Nanoseconds check = kNow + milliseconds(300);
  const Nanoseconds wall = kNow + seconds(30);
  EXPECT_EQ(nextLook(running(0), check, wall), Nanoseconds::max());
  EXPECT_EQ(nextLook(running(1), check, wall), check);
  EXPECT_EQ(nextLook(running(1), check, kNow + milliseconds(5)), kNow + milliseconds(5));
  // With files behind its own, when it would give them up.
  EXPECT_EQ(nextLook(running(2), check, wall), kNow + kNoProgress);
  ReaderView gaveUp = running(2);
  gaveUp.gaveUpQueue = true;
  EXPECT_EQ(nextLook(gaveUp, check, wall), check);
  // Held, it gives nothing up, and waits for no such time.
  ReaderView held = running(2, seconds(5));
  held.held = true;
  EXPECT_EQ(nextLook(held, check, wall), check);
}

TEST(Scheduler, AHelperThatOwesAnAnswerForItsPatienceIsReplaced) {
  const Nanoseconds patience = seconds(1);
  EXPECT_FALSE(helperStalled(Nanoseconds::max(), kNow, patience));
  EXPECT_FALSE(helperStalled(kNow - patience + milliseconds(1), kNow, patience));
  EXPECT_TRUE(helperStalled(kNow - patience, kNow, patience));
  // A clock reading from before the run started owes nothing less.
  EXPECT_TRUE(helperStalled(Nanoseconds(0), kNow, patience));
  // Half the wall-clock budget, within half a second and two.
  EXPECT_EQ(helperPatience(seconds(2)), seconds(1));
  EXPECT_EQ(helperPatience(seconds(30)), seconds(2));
  EXPECT_EQ(helperPatience(milliseconds(100)), milliseconds(500));
}

TEST(Scheduler, WhatFailsInARowWaitsLongerEachTimeAndIsGivenUpOnAfterAFew) {
  EXPECT_EQ(restartPause(0), Nanoseconds(0));
  EXPECT_EQ(restartPause(1), milliseconds(100));
  EXPECT_EQ(restartPause(2), milliseconds(200));
  EXPECT_EQ(restartPause(5), milliseconds(1600));
  EXPECT_EQ(restartPause(40), milliseconds(1600)) << "bounded, and no overflow";
  EXPECT_FALSE(givesUpStarting(kHelperStartsInARow - 1));
  EXPECT_TRUE(givesUpStarting(kHelperStartsInARow));
}

// Descriptors in flight are the doing of this user's other processes, and
// pass: a reader's start the zygote was refused for them never counts
// toward giving up, where a start that fails for anything else does.
TEST(Scheduler, AStartRefusedForDescriptorsInFlightNeverCountsTowardGivingUp) {
  EXPECT_FALSE(startFailureCounts(ETOOMANYREFS));
  for (const int error : {EMFILE, ENFILE, EAGAIN, ENOMEM, EPERM}) {
    EXPECT_TRUE(startFailureCounts(error)) << std::strerror(error);
  }
}

// No poll() says when descriptors in flight are taken: a send they made the
// kernel refuse is tried again soon, and less often the longer it lasts.
TEST(Scheduler, ASendRefusedForDescriptorsInFlightIsTriedAgainAfterAPauseThatGrows) {
  EXPECT_EQ(sendPause(0), Nanoseconds(0));
  EXPECT_EQ(sendPause(1), milliseconds(1));
  EXPECT_EQ(sendPause(2), milliseconds(2));
  EXPECT_EQ(sendPause(7), milliseconds(64));
  EXPECT_EQ(sendPause(1000), milliseconds(64)) << "bounded, and no overflow";
}

}  // namespace
}  // namespace tagprobe::schedule
