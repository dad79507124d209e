// The one clock the run keeps time by: the steady clock, which no change of
// the date moves.
#pragma once

#include <chrono>

namespace tagprobe {

using Nanoseconds = std::chrono::nanoseconds;

// The time on the steady clock (CLOCK_MONOTONIC).
Nanoseconds monotonicNow();

// The milliseconds left until DEADLINE on that clock, rounded up, for
// poll(); 0 once it has passed.
int millisecondsUntil(Nanoseconds deadline);

}  // namespace tagprobe
