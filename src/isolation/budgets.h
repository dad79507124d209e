// The time a worker may spend on one file, kept by the supervisor from
// outside, where the worker cannot switch it off.
#pragma once

#include <chrono>
#include <string>

namespace tagprobe {

using Nanoseconds = std::chrono::nanoseconds;

struct Budgets {
  // CPU time per file. Real files, even of gigabytes, take milliseconds;
  // hostile ones that keep the library busy take minutes.
  Nanoseconds cpu = std::chrono::seconds(10);
  // Time per file with or without CPU use: a file on a share that stopped
  // answering, or a worker that waits on nothing. A cold file on a slow disk
  // or share takes well under a second.
  Nanoseconds wall = std::chrono::seconds(30);
};

// The budgets, shortened (never lengthened) by TAGPROBE_TEST_BUDGETS_MS=CPU,WALL
// in the environment, so that tests need not wait for the real ones.
Budgets budgetsFromEnvironment();

// "gave up after N s of CPU time", and "... waiting for it to be read".
std::string cpuBudgetText(const Budgets& budgets);
std::string wallBudgetText(const Budgets& budgets);

// Watches the file in progress against the budgets with clocks read by the
// caller, at most once a second (more often only for budgets shorter than
// two seconds), never per file.
class BudgetWatch {
 public:
  enum class Overrun : unsigned char { kNone, kCpu, kWall };

  explicit BudgetWatch(const Budgets& budgets) : budgets_(budgets) {}

  // How often check() is to be called.
  Nanoseconds interval() const;

  // File INDEX is in progress from the wall-clock time NOW on.
  void started(int index, Nanoseconds now);

  // Whether the file in progress has overrun a budget, given the wall-clock
  // time and the worker's CPU time now. Its CPU time counts from the first
  // check that saw it, so a file may use up to one interval more.
  Overrun check(Nanoseconds now, Nanoseconds workerCpu);

 private:
  Budgets budgets_;
  int index_ = -1;
  Nanoseconds startedAt_{0};
  int checkedIndex_ = -1;
  Nanoseconds cpuAtFirstCheck_{0};
};

}  // namespace tagprobe
