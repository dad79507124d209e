/*
 * Drives BudgetWatch with made-up clock and CPU readings, so no test waits for real time.
 * started() sets the file in progress and its wall-clock start, and each check() then compares
 * both readings with that file's budgets. The remaining tests cover the texts for a file given up
 * on, the polling interval and the wall-clock deadline.
 */
#include "supervision/budgets.h"

#include <gtest/gtest.h>

namespace tagprobe {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(Budgets, TheFileInProgressOverrunsByCpuOrByWallClockAndANewFileStartsAfresh) {
  using Overrun = BudgetWatch::Overrun;
  BudgetWatch watch(Budgets{seconds(10), seconds(30)});
  EXPECT_EQ(watch.interval(), seconds(1));
  watch.started(FileId{0}, seconds(100));
  // CPU counts from the first check that sees the file.
  EXPECT_EQ(watch.check(seconds(101), seconds(2)), Overrun::kNone);
  // The check at 101 s saw 2 s of CPU, which became the base: 11 - 2 = 9 s is under the budget,
  // and 12 - 2 = 10 s reaches it.
  EXPECT_EQ(watch.check(seconds(110), seconds(11)), Overrun::kNone);
  EXPECT_EQ(watch.check(seconds(111), seconds(12)), Overrun::kCpu);
  // The next file: the CPU already used is not its own.
  watch.started(FileId{1}, seconds(111));
  // The base is now 13 s. Had the old base of 2 s stayed, this would count as 11 s and overrun.
  EXPECT_EQ(watch.check(seconds(112), seconds(13)), Overrun::kNone);
  // Waiting without using CPU: the wall clock.
  EXPECT_EQ(watch.check(seconds(140), seconds(13)), Overrun::kNone);
  // 141 - 111 = 30 s: reaching the budget is enough.
  EXPECT_EQ(watch.check(seconds(141), seconds(13)), Overrun::kWall);
}

TEST(Budgets, TheirTextsSayTheBudgetInSeconds) {
  EXPECT_EQ(cpuBudgetText(Budgets{}), "gave up after 10 s of CPU time");
  EXPECT_EQ(cpuBudgetText(Budgets{milliseconds(500), seconds(30)}),
            "gave up after 0.5 s of CPU time");
  EXPECT_EQ(wallBudgetText(Budgets{}), "gave up after 30 s waiting for it to be read");
}

TEST(Budgets, TheCpuTimeIsReadEveryTenthOfItsBudgetWithinATenthOfASecondAndASecond) {
  const struct {
    Nanoseconds cpu;
    Nanoseconds interval;
  } cases[] = {
      {milliseconds(500), milliseconds(100)},
      {seconds(2), milliseconds(200)},
      {seconds(10), seconds(1)},
      {seconds(600), seconds(1)},
  };
  // A tenth of 500 ms is 50 ms, raised to 100 ms; a tenth of 600 s is 60 s, lowered to 1 s.
  for (const auto& c : cases) {
    EXPECT_EQ(BudgetWatch(Budgets{c.cpu, seconds(30)}).interval(), c.interval) << c.cpu.count();
  }
}

TEST(Budgets, TheWallClockDeadlineIsTheFileInProgressStartPlusItsBudget) {
  BudgetWatch watch(Budgets{seconds(10), seconds(3)});
  watch.started(FileId{0}, seconds(100));
  EXPECT_EQ(watch.wallDeadline(), seconds(103));
  // The deadline itself already counts as an overrun; one nanosecond earlier does not.
  EXPECT_EQ(watch.check(seconds(103) - Nanoseconds(1), Nanoseconds(0)),
            BudgetWatch::Overrun::kNone);
  EXPECT_EQ(watch.check(watch.wallDeadline(), Nanoseconds(0)), BudgetWatch::Overrun::kWall);
  watch.started(FileId{1}, seconds(104));
  EXPECT_EQ(watch.wallDeadline(), seconds(107));
}

}  // namespace
}  // namespace tagprobe
