#include "report/file_report.h"

#include "report/cover_name.h"
#include "report/json_report.h"
#include "report/report_blocks.h"

namespace tagprobe {

const char kCannotRead[] = "the metadata library cannot read it";
const char kNoAudio[] = "the metadata library found no audio in it";

namespace {

// No audio stream: no properties, or neither channels nor a sample rate. A
// silent file (a header and no samples) has both and is no failure.
bool hasNoAudio(const MediaInfo& info) {
  return !info.audio || (info.audio->channels == 0 && info.audio->sampleRate == 0);
}

ReportStep output(std::string text) {
  ReportStep step;
  step.text = std::move(text);
  return step;
}

ReportStep failure(std::string_view reason) {
  ReportStep step;
  step.kind = ReportStep::Kind::kFailure;
  step.text = std::string(reason);
  return step;
}

std::optional<ReportStep> coverStep(const MediaInfo& info, const ReportSettings& settings) {
  if (!info.mp4 || !info.tag || !settings.covers) return std::nullopt;
  ReportStep step;
  step.kind = ReportStep::Kind::kCover;
  step.text = coverFileName(*info.tag);
  step.shown = settings.coversShown + step.text;
  step.cover = info.mp4->cover;
  return step;
}

void textSteps(const MediaInfo& info, const ReportSettings& settings,
               std::vector<ReportStep>& steps) {
  std::string out;
  const ReportFormat report(out, settings.terminal);
  if (info.tag) {
    printTagBlock(report, *info.tag);
    if (info.mp4) {
      printMp4Lines(report, *info.mp4);
      if (std::optional<ReportStep> cover = coverStep(info, settings)) {
        // The line comes first and stays whatever becomes of the file.
        printCoverLine(report, cover->shown);
        steps.push_back(output(std::move(out)));
        out.clear();
        steps.push_back(std::move(*cover));
      }
    }
  }
  if (info.audio) printAudioBlock(report, *info.audio);
  if (!out.empty()) steps.push_back(output(std::move(out)));
}

}  // namespace

ReportSettings reportSettings(const RunConfig& config) {
  ReportSettings settings;
  settings.json = config.output == RunConfig::Output::kJson;
  settings.terminal = config.stdoutIsTerminal;
  settings.covers = config.covers;
  settings.coversShown = config.coversShown;
  return settings;
}

std::string bannerText(std::string_view path, const ReportSettings& settings) {
  std::string out;
  if (!settings.json) ReportFormat(out, settings.terminal).banner(path);
  return out;
}

std::vector<ReportStep> reportSteps(const FileRead& read, const ReportSettings& settings) {
  if (!read.error.empty()) return failureSteps(read.error);
  std::vector<ReportStep> steps;
  const MediaInfo& info = read.info;
  if (info.recognised && !info.nameSays.empty()) {
    ReportStep warning;
    warning.kind = ReportStep::Kind::kWarning;
    warning.text = "read as " + info.format + ": its name says " + info.nameSays;
    steps.push_back(std::move(warning));
  }
  if (settings.json) {
    if (!info.recognised) return failureSteps(kCannotRead);
    if (std::optional<ReportStep> cover = coverStep(info, settings)) {
      steps.push_back(std::move(*cover));
    }
  } else {
    textSteps(info, settings, steps);
    if (!info.recognised) return steps.push_back(failure(kCannotRead)), steps;
  }
  if (hasNoAudio(info)) steps.push_back(failure(kNoAudio));
  return steps;
}

std::vector<ReportStep> failureSteps(std::string_view reason) { return {failure(reason)}; }

std::string jsonText(std::string_view path, const FileRead* read,
                     const std::optional<std::string>& coverFile, std::vector<std::string> errors) {
  const MediaInfo* info = read && read->error.empty() ? &read->info : nullptr;
  return jsonLine(JsonFile{path, info, coverFile, std::move(errors)});
}

}  // namespace tagprobe
