/*
 * Builds expected report text from shared pieces, so that a change to the empty tag block reaches
 * both whole-file reports.
 */
#include "support/expected_reports.h"

namespace testing_support {

std::string banner(const std::string& path) {
  return "******************** \"" + path + "\" ********************\n";
}

// Unset numbers show as "0", unset text as an empty pair of quotes.
std::string emptyTagBlock() {
  return "-- TAG --\n"
         "title    - \"\"\n"
         "artist   - \"\"\n"
         "album    - \"\"\n"
         "year     - \"0\"\n"
         "comment  - \"\"\n"
         "track    - \"0\"\n"
         "genre    - \"\"\n";
}

std::string emptyMp4Lines() {
  return "grouping - \"\"\n"
         "composer - \"\"\n"
         "disk     - \"0\"\n"
         "bpm      - \"0\"\n";
}

std::string baseMp3Report() {
  return emptyTagBlock() +
         "-- AUDIO --\n"
         "bitrate     - 8\n"
         "sample rate - 8000\n"
         "channels    - 1\n"
         "length      - 0:00\n";
}

// The cover line belongs between the MP4 lines and the audio block. The conditional needs its
// parentheses, as + binds tighter than ?:.
std::string baseM4aReport(bool withCover) {
  return emptyTagBlock() + emptyMp4Lines() + (withCover ? "cover written to \"__\"\n" : "") +
         kM4aAudio;
}

// PATH and REASON go in unescaped; the newline is added here, so REASON should not end with one.
std::string fileFailed(const std::string& path, const std::string& reason) {
  return "tagprobe: \"" + path + "\": " + reason + "\n";
}

std::string crashed(const std::string& path) {
  return fileFailed(path, "the metadata library crashed (Segmentation fault)");
}

}  // namespace testing_support
