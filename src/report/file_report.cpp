#include "report/file_report.h"

#include <optional>
#include <vector>

#include "report/json_report.h"
#include "report/report_blocks.h"
#include "write/picture_export.h"

namespace tagprobe {

namespace {

constexpr char kCannotRead[] = "the metadata library cannot read it";

// Saves the cover of INFO, when it has one and covers are on; the name it was
// saved under as shown, or nothing.
std::optional<std::string> saveCover(const MediaInfo& info, const ReportContext& context,
                                     bool printLine) {
  if (!info.mp4 || !info.tag || !context.covers.enabled) return std::nullopt;
  const std::string name = coverFileName(*info.tag);
  std::string shown = context.covers.shownDir + name;
  if (printLine) {
    // The line comes first and stays whatever becomes of the file.
    printCoverLine(context.report, shown);
    context.report.flush();
  }
  if (!exportCover(name, info.mp4->cover, context.covers, context.diagnostics)) {
    return std::nullopt;
  }
  return shown;
}

// --pictures: writes the pictures of INFO; in text, each line before its picture.
std::vector<std::optional<std::string>> savePictures(const std::string& path, const MediaInfo& info,
                                                     const ReportContext& context) {
  if (!context.pictures) return {};
  return exportPictures(path, info, *context.pictures, context.diagnostics,
                        [&](const std::string& shown) {
                          if (context.json) return;
                          context.report.nameLine("picture written to", shown);
                          context.report.flush();
                        });
}

void printJson(const std::string& path, const MediaInfo* info,
               const std::optional<std::string>& coverFile, std::vector<std::string> errors,
               const ReportContext& context,
               std::vector<std::optional<std::string>> pictureFiles = {}) {
  const std::string line =
      jsonLine(JsonFile{path, info, coverFile, std::move(errors), std::move(pictureFiles)});
  context.report.stream().write(line.data(), static_cast<std::streamsize>(line.size()));
}

// What reportRead() reports, in text or in JSON.
void reportReadAs(const std::string& path, const FileRead& read, const ReportContext& context) {
  if (!context.json) {
    if (!read.error.empty()) {
      context.diagnostics.fileFailed(path, read.error);
      return;
    }
    printFileBlocks(read.info, context);
    savePictures(path, read.info, context);
    if (!read.info.recognised) context.diagnostics.fileFailed(path, kCannotRead);
    return;
  }
  std::vector<std::string> errors;
  context.diagnostics.captureInto(&errors);
  std::optional<std::string> coverFile;
  std::vector<std::optional<std::string>> pictureFiles;
  if (!read.error.empty()) {
    context.diagnostics.fileFailed(path, read.error);
  } else if (!read.info.recognised) {
    context.diagnostics.fileFailed(path, kCannotRead);
  } else {
    coverFile = saveCover(read.info, context, false);
    pictureFiles = savePictures(path, read.info, context);
  }
  context.diagnostics.captureInto(nullptr);
  printJson(path, read.error.empty() ? &read.info : nullptr, coverFile, std::move(errors), context,
            std::move(pictureFiles));
}

}  // namespace

void printFileBlocks(const MediaInfo& info, const ReportContext& context) {
  if (info.tag) {
    printTagBlock(context.report, *info.tag);
    if (info.mp4) {
      printMp4Lines(context.report, *info.mp4);
      saveCover(info, context, true);
    }
  }
  if (info.audio) printAudioBlock(context.report, *info.audio);
}

void startFile(const std::string& path, const ReportContext& context) {
  if (!context.json) context.report.banner(path);
  if (context.progress) context.progress->started(path);
}

void reportRead(const std::string& path, const FileRead& read, const ReportContext& context) {
  reportReadAs(path, read, context);
  if (context.progress) context.progress->finished();
}

void reportFailure(const std::string& path, const std::string& reason,
                   const ReportContext& context) {
  context.diagnostics.fileFailed(path, reason);
  if (context.json) printJson(path, nullptr, std::nullopt, {reason}, context);
  if (context.progress) context.progress->finished();
}

FileOutcome reportFile(const std::string& path, const ReportContext& context, OpenedFile file,
                       bool details) {
  // The banner goes out before the file is read, so that a file the library
  // never comes back from is still named in the report.
  startFile(path, context);
  context.report.flush();
  const FileRead read = readFile(path.c_str(), std::move(file), details);
  reportRead(path, read, context);
  return read.outOfMemory ? FileOutcome::kOutOfMemory : FileOutcome::kDone;
}

}  // namespace tagprobe
