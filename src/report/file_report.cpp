#include "file_report.h"

#include <string>

#include "report_blocks.h"

namespace tagprobe {

void printFileBlocks(const MediaInfo& info, const ReportContext& context) {
  if (info.tag) {
    printTagBlock(context.report, *info.tag);
    if (info.mp4) {
      printMp4Lines(context.report, *info.mp4);
      // The line comes first and stays whatever becomes of the file.
      const std::string name = coverFileName(*info.tag);
      printCoverLine(context.report, name);
      context.report.flush();
      exportCover(name, info.mp4->cover, context.covers, context.diagnostics);
    }
  }
  if (info.audio) printAudioBlock(context.report, *info.audio);
}

void reportRead(const char* path, const FileRead& read, const ReportContext& context) {
  if (read.error.empty()) {
    printFileBlocks(read.info, context);
  } else {
    context.diagnostics.fileFailed(path, read.error);
  }
}

FileOutcome reportFile(const char* path, const ReportContext& context, OpenedFile file) {
  // The banner goes out before the file is read, so that a file the library
  // never comes back from is still named in the report.
  context.report.banner(path);
  context.report.flush();
  const FileRead read = readFile(path, std::move(file));
  reportRead(path, read, context);
  return read.outOfMemory ? FileOutcome::kOutOfMemory : FileOutcome::kDone;
}

}  // namespace tagprobe
