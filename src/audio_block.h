// The "-- AUDIO --" block: bit rate, sample rate, channels and playing time.
#pragma once

#include <ostream>

#include <audioproperties.h>
#include <tstring.h>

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
TagLib::String formatSeconds(int seconds);

// Prints the header and the four property lines.
void printAudioBlock(const TagLib::AudioProperties& properties, std::ostream& out);

}  // namespace tagprobe
