/*
 * Reads the steady clock and turns a deadline on it into a poll() timeout.
 */
#include "common/clock.h"

namespace tagprobe {

Nanoseconds monotonicNow() {
  return std::chrono::duration_cast<Nanoseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
}

int millisecondsUntil(Nanoseconds deadline) {
  const Nanoseconds left = deadline - monotonicNow();
  if (left <= Nanoseconds(0)) return 0;
  // The cast truncates; without the 1, 0.4 ms left would give 0 and poll() would not wait.
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count()) + 1;
}

}  // namespace tagprobe
