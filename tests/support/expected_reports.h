// What the tool prints for the committed fixtures, and its most common
// diagnostics: the tests' one copy of the report format.
#pragma once

#include <string>

namespace testing_support {

// ******************** "PATH" ********************
std::string banner(const std::string& path);
// The tag block of a tag with nothing set.
std::string emptyTagBlock();
// The four MP4 lines of an MP4 tag with nothing set.
std::string emptyMp4Lines();
// The audio block of base.m4a and of every M4A made from it: mono AAC, whose
// sample entry says 2 channels and whose AudioSpecificConfig says 1.
inline const std::string kM4aAudio =
    "-- AUDIO --\n"
    "bitrate     - 19\n"
    "sample rate - 8000\n"
    "channels    - 1\n"
    "length      - 0:00\n";
// The whole report of base.mp3, after its banner.
std::string baseMp3Report();
// The whole report of base.m4a, after its banner; its empty tag names the
// cover "__", a line a run that writes no cover leaves out (WITH_COVER false).
std::string baseM4aReport(bool withCover = true);

// tagprobe: "PATH": REASON
std::string fileFailed(const std::string& path, const std::string& reason);
// The diagnostic of a file that crashed the library with SIGSEGV.
std::string crashed(const std::string& path);

}  // namespace testing_support
