/*
 * Words the messages for an overrun budget and decides when one has happened. The caller names the
 * file through started(), then calls check() repeatedly with its own clock readings.
 */
#include "supervision/budgets.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

namespace tagprobe {

namespace {

// Whole seconds where the budget is whole, else with the fraction.
std::string seconds(Nanoseconds budget) {
  const double value = std::chrono::duration<double>(budget).count();
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

}  // namespace

std::string cpuBudgetText(const Budgets& budgets) {
  return "gave up after " + seconds(budgets.cpu) + " s of CPU time";
}

std::string wallBudgetText(const Budgets& budgets, const char* waitedFor) {
  return "gave up after " + seconds(budgets.wall) + " s waiting for it to be " + waitedFor;
}

Nanoseconds BudgetWatch::interval() const {
  // A CPU budget of 5 s gives 500 ms.
  return std::clamp<Nanoseconds>(budgets_.cpu / 10, std::chrono::milliseconds(100),
                                 std::chrono::seconds(1));
}

void BudgetWatch::started(FileId file, Nanoseconds now) {
  file_ = file;
  startedAt_ = now;
}

BudgetWatch::Overrun BudgetWatch::check(Nanoseconds now, Nanoseconds workerCpu) {
  // The worker's CPU time runs on from file to file, so the first reading for a new file becomes
  // its zero point.
  if (checkedFile_ != file_) {
    checkedFile_ = file_;
    cpuAtFirstCheck_ = workerCpu;
  }
  // CPU is tested first and wins when both are overrun.
  if (workerCpu - cpuAtFirstCheck_ >= budgets_.cpu) return Overrun::kCpu;
  if (now - startedAt_ >= budgets_.wall) return Overrun::kWall;
  return Overrun::kNone;
}

}  // namespace tagprobe
