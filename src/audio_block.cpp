/*
 * Prints a file's playing time and stream properties as a headed block of lines. The whole seconds
 * are split once, and the two parts are joined again as minutes, a colon and padded seconds.
 */
#include "audio_block.h"

#include <cstdio>
#include <string>

#include "report_line.h"
#include "taglib_compat.h"

namespace tagprobe {

MinutesSeconds splitLength(int seconds) { return {seconds / 60, seconds % 60}; }

TagLib::String formatSeconds(int seconds) {
  // Room for any int: sign, ten digits and the terminator.
  char text[16];
  std::snprintf(text, sizeof text, "%02i", seconds);
  return TagLib::String(text, TagLib::String::Latin1);
}

void printAudioBlock(const TagLib::AudioProperties& properties, std::ostream& out) {
  const MinutesSeconds length = splitLength(playingSeconds(properties));
  textLine(out, "-- AUDIO --");
  bareLine(out, kAudioFieldWidth, "bitrate", properties.bitrate());
  bareLine(out, kAudioFieldWidth, "sample rate", properties.sampleRate());
  bareLine(out, kAudioFieldWidth, "channels", properties.channels());
  // 125 s prints as 2:05; a negative time shows the sign in both parts, -75 s as -1:-15.
  bareLine(out, kAudioFieldWidth, "length",
           std::to_string(length.minutes) + ':' + formatSeconds(length.seconds).to8Bit());
}

}  // namespace tagprobe
