// The seconds of a playing time as a library string, for code that works in
// the library's own text type.
#pragma once

#include <tstring.h>

#include "common/playing_time.h"

namespace tagprobe {

// secondsText(SECONDS) as a Latin-1 library string: 5 is "05", -5 is "-5".
inline TagLib::String formatSeconds(int seconds) {
  return TagLib::String(secondsText(seconds), TagLib::String::Latin1);
}

}  // namespace tagprobe
