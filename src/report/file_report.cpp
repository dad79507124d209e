/*
 * Turns what was read from one file into an ordered list of steps, and builds the file's JSON, CSV
 * or TSV record. The steps only describe text to print, warnings, covers, pictures and failures;
 * carrying them out is left to the caller. In text output the report's lines are steps themselves.
 * In the other outputs the steps carry no report text, and printRecord makes the record from the
 * read result together with the errors, warnings and file names passed to it.
 */
#include "report/file_report.h"

#include "common/image_bounds.h"
#include "report/cover_name.h"
#include "report/json_report.h"
#include "report/picture_name.h"
#include "report/report_blocks.h"

namespace tagprobe {

// The fallback reason for a file not recognised, used when its bytes gave no reason of their own.
const char kCannotRead[] = "the metadata library cannot read it";
const char kNoAudio[] = "the metadata library found no audio in it";

namespace {

// No audio stream: no properties, or neither channels nor a sample rate. A
// silent file (a header and no samples) has both and is no failure.
bool hasNoAudio(const MediaInfo& info) {
  // Both have to be zero: 0 channels at 44100 Hz still counts as audio.
  return !info.audio || (info.audio->channels == 0 && info.audio->sampleRate == 0);
}

// Leaves the step's kind at its default, unlike the helpers below.
ReportStep output(std::string text) {
  ReportStep step;
  step.text = std::move(text);
  return step;
}

ReportStep warning(std::string text) {
  ReportStep step;
  step.kind = ReportStep::Kind::kWarning;
  step.text = std::move(text);
  return step;
}

// Copies REASON, so the step does not depend on the record the view came from.
ReportStep failure(std::string_view reason) {
  ReportStep step;
  step.kind = ReportStep::Kind::kFailure;
  step.text = std::string(reason);
  return step;
}

// The cover's step; in its place, where the cover was refused as larger
// than its file, the file's failure for it, the cover's name still shown.
std::optional<ReportStep> coverStep(const FileRead& read, const ReportSettings& settings) {
  // The tag is required besides the MP4 fields because the file name is made from it.
  const MediaInfo& info = read.info;
  if (!info.mp4 || !info.tag || !settings.covers) return std::nullopt;
  ReportStep step;
  step.kind = ReportStep::Kind::kCover;
  step.text = coverFileName(*info.tag);
  step.shown = settings.coversShown + step.text;
  step.cover = info.mp4->cover;
  // A nonzero value is the refused cover's size, used in the message. Only the kind and the text
  // change: textSteps still prints its cover line from the name left in shown.
  if (info.mp4->coverRefused != 0) {
    step.kind = ReportStep::Kind::kFailure;
    step.text = "cover not written: " + largerThanFileText(info.mp4->coverRefused, read.fileBytes);
  }
  return step;
}

// With pictures on: each picture's step, in text after its line; a failure
// for each left out for the bounds.
void pictureSteps(std::string_view path, const FileRead& read, const ReportSettings& settings,
                  std::vector<ReportStep>& steps) {
  if (!settings.pictures) return;
  const MediaInfo& info = read.info;
  // The index counts from zero, but names and messages use i + 1: the first picture is "picture 1"
  // with place 0. One that is left out still uses up its number, and the loop goes on to the next.
  for (std::size_t i = 0; i < info.pictures.size(); ++i) {
    const Picture& picture = info.pictures[i];
    // Tested before carried(), so a picture refused for its own size is reported for that and not
    // for the limit on all pictures together.
    if (picture.refused) {
      steps.push_back(failure("picture " + std::to_string(i + 1) +
                              " not written: " + largerThanFileText(picture.size, read.fileBytes)));
      continue;
    }
    if (!picture.carried()) {
      // The shift turns bytes into MiB: 67108864 >> 20 is 64.
      steps.push_back(failure("picture " + std::to_string(i + 1) +
                              " not written: a file's pictures may hold " +
                              std::to_string(kMaxPictureBytes >> 20) + " MiB in all"));
      continue;
    }
    ReportStep step;
    step.kind = ReportStep::Kind::kPicture;
    // The extension is chosen from the picture's bytes, not from a type the tag declares.
    step.text = pictureFileName(path, i + 1, pictureExtension(picture.data));
    step.shown = settings.picturesShown + step.text;
    step.cover = picture.data;
    step.place = i;
    // Only text output gets a line; a record receives the picture names through printRecord's
    // pictureFiles.
    if (!settings.json) {
      std::string line;
      // The line comes first and stays whatever becomes of the file.
      ReportFormat(line, settings.terminal).nameLine("picture written to", step.shown);
      steps.push_back(output(std::move(line)));
    }
    steps.push_back(std::move(step));
  }
  if (info.picturesLeftOut != 0) {
    steps.push_back(failure(std::to_string(info.picturesLeftOut) +
                            " more pictures not written: a file may have " +
                            std::to_string(kMaxPictures)));
  }
}

constexpr std::size_t kReportBytes = 512;

// A cover splits the text in two, so that its step falls between the lines before it and the audio
// block. A tagged MP4 with a cover and audio gives three steps: output, cover, output.
void textSteps(const FileRead& read, const ReportSettings& settings,
               std::vector<ReportStep>& steps) {
  const MediaInfo& info = read.info;
  std::string out;
  // A report is a few hundred bytes: grown line by line, it would be
  // copied several times over.
  out.reserve(kReportBytes);
  const ReportFormat report(out, settings.terminal);
  if (info.tag) {
    printTagBlock(report, *info.tag);
    if (info.mp4) {
      printMp4Lines(report, *info.mp4);
      if (std::optional<ReportStep> cover = coverStep(read, settings)) {
        // The line comes first and stays whatever becomes of the file.
        printCoverLine(report, cover->shown);
        steps.push_back(output(std::move(out)));
        // REPORT goes on writing into this same string, so it is given a fresh value here: after
        // the move its contents are unspecified.
        out = std::string();
        out.reserve(kReportBytes);
        steps.push_back(std::move(*cover));
      }
    }
  }
  if (info.audio) printAudioBlock(report, *info.audio);
  // Skips an empty step, as for a file with neither tag nor audio, or one whose text ended with
  // its cover line.
  if (!out.empty()) steps.push_back(output(std::move(out)));
}

}  // namespace

ReportSettings reportSettings(const RunConfig& config) {
  ReportSettings settings;
  settings.pictures = config.pictures;
  settings.picturesShown = config.picturesShown;
  // True for CSV and TSV too: it stands for one record per file in place of the text report, and
  // the table setting then tells the forms apart.
  settings.json = config.output != RunConfig::Output::kText;
  if (config.output == RunConfig::Output::kCsv) settings.table = TableForm::kCsv;
  if (config.output == RunConfig::Output::kTsv) settings.table = TableForm::kTsv;
  // The list was checked with the options.
  std::string error;
  // A list that was given wins; a table without one takes the default columns. JSON without a list
  // keeps the fields empty, which printRecord reads as the whole object.
  if (!config.fields.empty()) {
    settings.fields = parseFields(config.fields, error);
  } else if (settings.table) {
    settings.fields = parseFields(kDefaultFields, error);
  }
  settings.terminal = config.stdoutIsTerminal;
  settings.covers = config.covers;
  settings.coversShown = config.coversShown;
  settings.check = config.check;
  return settings;
}

std::string bannerText(std::string_view path, const ReportSettings& settings) {
  std::string out;
  // The record outputs get no banner: it would land among the records.
  if (settings.json) return out;
  out.reserve(path.size() + 48);
  ReportFormat(out, settings.terminal).banner(path);
  return out;
}

// The order is the order of the report: warnings first, then text, cover and pictures, and last at
// most one failure about the file as a whole. Failures of single pictures or of the cover come
// before that one and do not replace it.
std::vector<ReportStep> reportSteps(std::string_view path, const FileRead& read,
                                    const ReportSettings& settings) {
  // A failed read yields this one step; nothing else in READ is looked at.
  if (!read.error.empty()) return failureSteps(read.error);
  std::vector<ReportStep> steps;
  // Room for the usual few, so that the list is not grown step by step.
  steps.reserve(4);
  const MediaInfo& info = read.info;
  if (info.recognised && !info.nameSays.empty()) {
    steps.push_back(warning("read as " + info.format + ": its name says " + info.nameSays));
  }
  for (const std::string& said : info.warnings) steps.push_back(warning(said));
  // Why it is no audio, where its bytes say, over what the library made of it.
  const std::string_view cannotRead =
      info.notAudio.empty() ? std::string_view(kCannotRead) : std::string_view(info.notAudio);
  if (settings.json) {
    // The comma expression adds the failure and then returns the list. Leaving here means that a
    // file not recognised gets no cover or picture steps.
    if (!info.recognised) return steps.push_back(failure(cannotRead)), steps;
    if (std::optional<ReportStep> cover = coverStep(read, settings)) {
      steps.push_back(std::move(*cover));
    }
    pictureSteps(path, read, settings, steps);
  } else {
    // Runs before the test for recognition, unlike the branch above, so whatever tag or audio
    // lines there are come ahead of the failure.
    textSteps(read, settings, steps);
    if (!info.recognised) return steps.push_back(failure(cannotRead)), steps;
    pictureSteps(path, read, settings, steps);
  }
  // The first reason that holds is the only one given. A file whose bytes say it is no audio, and
  // which also has 0 channels and no sample rate, gets just the first message; a failed stream
  // check is reported only where audio was found.
  if (!info.notAudio.empty()) {
    steps.push_back(failure(info.notAudio));
  } else if (hasNoAudio(info)) {
    steps.push_back(failure(kNoAudio));
  } else if (info.check.state == StreamCheck::kFailed) {
    steps.push_back(failure(info.check.says));
  }
  return steps;
}

std::vector<ReportStep> failureSteps(std::string_view reason) { return {failure(reason)}; }

std::string headerText(const ReportSettings& settings) {
  // Only tables have a header; text and JSON output get an empty string.
  if (!settings.table) return {};
  return tableHeader(settings.fields, *settings.table, settings.terminal);
}

void printRecord(std::string_view path, const FileRead* read,
                 const std::optional<std::string>& coverFile, std::vector<std::string> errors,
                 std::vector<std::optional<std::string>> pictureFiles,
                 std::vector<std::string> warnings, const ReportSettings& settings,
                 const Pieces& out) {
  // A missing or failed read leaves this null, and the record is still written, with the path and
  // the errors.
  const MediaInfo* info = read && read->error.empty() ? &read->info : nullptr;
  const JsonFile file{path,
                      info,
                      coverFile,
                      std::move(errors),
                      std::move(pictureFiles),
                      std::move(warnings),
                      settings.check};
  // The table is tested first because it has fields as well; testing the fields first would send
  // its rows out as JSON.
  if (settings.table) {
    tableRow(settings.fields, file, *settings.table, settings.terminal, out);
  } else if (settings.fields.empty()) {
    jsonLine(file, out);
  } else {
    jsonFieldsLine(settings.fields, file, out);
  }
}

std::string recordText(std::string_view path, const FileRead* read,
                       const std::optional<std::string>& coverFile, std::vector<std::string> errors,
                       std::vector<std::optional<std::string>> pictureFiles,
                       std::vector<std::string> warnings, const ReportSettings& settings) {
  std::string text;
  // The record may arrive in several pieces, so each is appended. Going through printRecord keeps
  // this text the same as the one handed on in pieces.
  printRecord(path, read, coverFile, std::move(errors), std::move(pictureFiles),
              std::move(warnings), settings, [&text](std::string_view piece) { text += piece; });
  return text;
}

// Takes no settings but the check level, so it gives the whole object whatever fields or table
// were chosen.
std::string jsonText(std::string_view path, const FileRead* read,
                     const std::optional<std::string>& coverFile, std::vector<std::string> errors,
                     std::vector<std::optional<std::string>> pictureFiles,
                     std::vector<std::string> warnings, CheckLevel check) {
  const MediaInfo* info = read && read->error.empty() ? &read->info : nullptr;
  return jsonLine(JsonFile{path, info, coverFile, std::move(errors), std::move(pictureFiles),
                           std::move(warnings), check});
}

}  // namespace tagprobe
