/*
 * Picks the walk for a format by its name and turns the outcome into a StreamCheck. A fault from
 * the walk is final at any level, so damaged structure never reaches the decoder. A structure
 * check that passes stops there; a full check, or a format with no walk, goes on to avCheck.
 */
#include "stream/stream_check.h"

#include "stream/av_check.h"
#include "stream/block_check.h"
#include "stream/flac_check.h"
#include "stream/mp4_boxes.h"
#include "stream/mpeg_check.h"
#include "stream/ogg_check.h"
#include "stream/riff_check.h"

namespace tagprobe {

namespace {

// Drops the rest of the MPEG walk's result to fit the common signature.
Fault checkMpegStream(ByteSource& source) { return checkMpeg(source).fault; }

// The walk of each format that has one, by the report's name for it.
using Walk = Fault (*)(ByteSource&);
Walk walkOf(const std::string& format) {
  static const struct {
    const char* format;
    Walk walk;
  } kWalks[] = {
      {"MPEG", checkMpegStream}, {"FLAC", checkFlac},    {"Ogg Vorbis", checkOgg},
      {"Ogg Opus", checkOgg},    {"Ogg FLAC", checkOgg}, {"Ogg Speex", checkOgg},
      {"MP4", checkMp4},         {"WAV", checkWav},      {"AIFF", checkAiff},
      {"WavPack", checkWavPack}, {"APE", checkApe},      {"TrueAudio", checkTrueAudio},
  };
  // The match is exact, and null tells the callers that the format has no walk.
  for (const auto& known : kWalks) {
    if (format == known.format) return known.walk;
  }
  return nullptr;
}

}  // namespace

bool hasStructureWalk(const std::string& format) { return walkOf(format) != nullptr; }

StreamCheck checkStream(ByteSource& source, const std::string& format, CheckLevel level) {
  StreamCheck check;
  if (level == CheckLevel::kNone) return check;
  // Settled first, so that an empty file gets the same words whatever its format.
  if (source.size() == 0) {
    check.state = StreamCheck::kFailed;
    check.says = "it is empty";
    return check;
  }
  if (const Walk walk = walkOf(format)) {
    if (Fault fault = walk(source)) {
      check.state = StreamCheck::kFailed;
      check.says = std::move(*fault);
      return check;
    }
    if (level == CheckLevel::kStructure) {
      check.state = StreamCheck::kPassed;
      return check;
    }
  }
  return avCheck(source, level == CheckLevel::kFull);
}

}  // namespace tagprobe
