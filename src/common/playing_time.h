// The playing time as the report shows it: minutes, a colon, seconds.
#pragma once

#include <string>

namespace tagprobe {

// A playing time split with division that truncates toward zero, so both parts
// carry the sign of the whole: -75 s is -1 min and -15 s.
struct MinutesSeconds {
  int minutes;
  int seconds;
};
MinutesSeconds splitLength(int seconds);

// The decimal text of SECONDS, at least two characters, zero-filled on the
// left as printf's "%02i" does: 5 is "05", -5 is "-5".
std::string secondsText(int seconds);

// SECONDS as MINUTES:SS, the minutes never filled: 65 is "1:05", -75 "-1:-15".
std::string lengthText(int seconds);

}  // namespace tagprobe
