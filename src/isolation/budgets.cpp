/*
 * Words the messages for an overrun and decides when one has happened. started() notes the file
 * and its start time; the next check() takes the CPU reading that later checks are measured
 * against.
 */
#include "isolation/budgets.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace tagprobe {

namespace {

// Whole seconds where the budget is whole, else with the fraction.
std::string seconds(Nanoseconds budget) {
  const double value = std::chrono::duration<double>(budget).count();
  char text[32];
  // %g drops trailing zeros: 10 s prints as 10, 1500 ms as 1.5.
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

}  // namespace

std::string cpuBudgetText(const Budgets& budgets) {
  return "gave up after " + seconds(budgets.cpu) + " s of CPU time";
}

std::string wallBudgetText(const Budgets& budgets) {
  return "gave up after " + seconds(budgets.wall) + " s waiting for it to be read";
}

Nanoseconds BudgetWatch::interval() const {
  const Nanoseconds shortest = std::min(budgets_.cpu, budgets_.wall);
  // Budgets of 10 s and 30 s give 1 s; a shortest budget of 500 ms gives 250 ms.
  return std::min<Nanoseconds>(std::chrono::seconds(1), shortest / 2);
}

void BudgetWatch::started(int index, Nanoseconds now) {
  index_ = index;
  startedAt_ = now;
}

BudgetWatch::Overrun BudgetWatch::check(Nanoseconds now, Nanoseconds workerCpu) {
  // The worker's CPU time runs on from file to file, so a new index needs a new baseline.
  if (checkedIndex_ != index_) {
    checkedIndex_ = index_;
    cpuAtFirstCheck_ = workerCpu;
  }
  // When both budgets are overrun, kCpu is the answer.
  if (workerCpu - cpuAtFirstCheck_ >= budgets_.cpu) return Overrun::kCpu;
  if (now - startedAt_ >= budgets_.wall) return Overrun::kWall;
  return Overrun::kNone;
}

}  // namespace tagprobe
