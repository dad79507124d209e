#include "common/playing_time.h"

#include <string>

namespace tagprobe {

MinutesSeconds splitLength(int seconds) { return {seconds / 60, seconds % 60}; }

std::string secondsText(int seconds) {
  // As printf's "%02i": one digit gets a leading zero, anything else (a
  // sign included) is as it is. Without printf: it is a line of every file.
  if (seconds >= 0 && seconds < 10) return {'0', static_cast<char>('0' + seconds)};
  return std::to_string(seconds);
}

std::string lengthText(int seconds) {
  const MinutesSeconds length = splitLength(seconds);
  return std::to_string(length.minutes) + ':' + secondsText(length.seconds);
}

}  // namespace tagprobe
