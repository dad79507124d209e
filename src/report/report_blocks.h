// The blocks of one file's text report, each a pure function of what the
// reader found: lines into the report, nothing read and nothing written.
#pragma once

#include <string_view>

#include "common/media_info.h"
#include "report/report_format.h"

namespace tagprobe {

// "-- TAG --" and the seven generic fields.
void printTagBlock(const ReportFormat& report, const TagFields& tag);

// Grouping, composer, disk and bpm, for an MP4 tag.
void printMp4Lines(const ReportFormat& report, const Mp4Fields& mp4);

// cover written to "NAME"
void printCoverLine(const ReportFormat& report, std::string_view name);

// "-- AUDIO --" and bit rate, sample rate, channels and playing time.
void printAudioBlock(const ReportFormat& report, const AudioFields& audio);

}  // namespace tagprobe
