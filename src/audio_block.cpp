#include "audio_block.h"

#include <cstdio>

#include "output.h"
#include "report_line.h"
#include "taglib_compat.h"

namespace tagprobe {

MinutesSeconds splitLength(int seconds) {
  const int remainder = seconds % 60;
  return {(seconds - remainder) / 60, remainder};
}

TagLib::String formatSeconds(int seconds) {
  // Room for any int: sign, ten digits and the terminator.
  char text[16];
  std::snprintf(text, sizeof text, "%02i", seconds);
  return TagLib::String(text, TagLib::String::Latin1);
}

void printAudioBlock(const TagLib::AudioProperties& properties, std::ostream& out) {
  const MinutesSeconds length = splitLength(playingSeconds(properties));
  out << "-- AUDIO --";
  endLine(out);
  bareLine(out, "bitrate     - ", properties.bitrate());
  bareLine(out, "sample rate - ", properties.sampleRate());
  bareLine(out, "channels    - ", properties.channels());
  out << "length      - ";
  writeNumber(out, length.minutes);
  out.put(':');
  writeText(out, formatSeconds(length.seconds));
  endLine(out);
}

}  // namespace tagprobe
