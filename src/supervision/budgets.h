// The time a worker may spend on one file, kept by the supervisor from
// outside, where the worker cannot switch it off.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "common/clock.h"
#include "common/file_id.h"
#include "common/run_config.h"

namespace tagprobe {

// "gave up after N s of CPU time", and "... waiting for it to be read" (or
// WAITED_FOR: "listed", "looked up").
std::string cpuBudgetText(const Budgets& budgets);
std::string wallBudgetText(const Budgets& budgets, const char* waitedFor = "read");

// Watches the file in progress against the budgets with clocks read by the
// caller. The wall-clock budget can be waited for; CPU time cannot, and is
// read every interval(), never per file.
class BudgetWatch {
 public:
  enum class Overrun : unsigned char { kNone, kCpu, kWall };

  explicit BudgetWatch(const Budgets& budgets) : budgets_(budgets) {}

  // How often check() is to read the CPU time: a tenth of the CPU budget,
  // within 100 ms and 1 s.
  Nanoseconds interval() const;

  // FILE is in progress from the wall-clock time NOW on.
  void started(FileId file, Nanoseconds now);

  // When the file in progress overruns the wall-clock budget.
  Nanoseconds wallDeadline() const { return startedAt_ + budgets_.wall; }

  // Whether the file in progress has overrun a budget, given the wall-clock
  // time and the worker's CPU time now. Its CPU time counts from the first
  // check that saw it, so a file may use up to one interval more.
  Overrun check(Nanoseconds now, Nanoseconds workerCpu);

 private:
  Budgets budgets_;
  std::optional<FileId> file_;
  Nanoseconds startedAt_{0};
  std::optional<FileId> checkedFile_;
  Nanoseconds cpuAtFirstCheck_{0};
};

}  // namespace tagprobe
