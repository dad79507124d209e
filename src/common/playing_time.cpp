#include "common/playing_time.h"

#include <cstdio>

namespace tagprobe {

MinutesSeconds splitLength(int seconds) { return {seconds / 60, seconds % 60}; }

std::string secondsText(int seconds) {
  // Room for any int: sign, ten digits and the terminator.
  char text[16];
  const int size = std::snprintf(text, sizeof text, "%02i", seconds);
  return std::string(text, static_cast<std::size_t>(size));
}

std::string lengthText(int seconds) {
  const MinutesSeconds length = splitLength(seconds);
  return std::to_string(length.minutes) + ':' + secondsText(length.seconds);
}

}  // namespace tagprobe
