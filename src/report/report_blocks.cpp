/*
 * Lays out the text report block by block: each function hands its fields to the ReportFormat it
 * is given, which pads the labels and appends the finished lines to its string. The order of the
 * calls is the order of the lines. Tag values and cover names take calls that escape control
 * characters when the output is a terminal; audio values take audioLine, which never does.
 */
#include "report/report_blocks.h"

#include "common/playing_time.h"

namespace tagprobe {

void printTagBlock(const ReportFormat& report, const TagFields& tag) {
  report.textLine("-- TAG --");
  report.tagLine("title", tag.title);
  report.tagLine("artist", tag.artist);
  report.tagLine("album", tag.album);
  report.tagLine("year", tag.year);
  report.tagLine("comment", tag.comment);
  report.tagLine("track", tag.track);
  report.tagLine("genre", tag.genre);
}

void printMp4Lines(const ReportFormat& report, const Mp4Fields& mp4) {
  report.tagLine("grouping", mp4.grouping);
  report.tagLine("composer", mp4.composer);
  report.tagLine("disk", mp4.disk);
  report.tagLine("bpm", mp4.bpm);
}

void printCoverLine(const ReportFormat& report, std::string_view name) {
  report.nameLine("cover written to", name);
}

void printAudioBlock(const ReportFormat& report, const AudioFields& audio) {
  report.textLine("-- AUDIO --");
  report.audioLine("bitrate", audio.bitrate);
  report.audioLine("sample rate", audio.sampleRate);
  report.audioLine("channels", audio.channels);
  report.audioLine("length", lengthText(audio.lengthSeconds));
}

}  // namespace tagprobe
