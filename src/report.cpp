#include "report.h"

#include <new>
#include <string>

#include "audio_block.h"
#include "media_stream.h"
#include "report_line.h"
#include "tag_block.h"

namespace tagprobe {

void printFileBlocks(const TagLib::FileRef& file, const ReportContext& context) {
  if (file.isNull()) return;
  if (const TagLib::Tag* tag = file.tag()) printTagBlock(*tag, context);
  if (const TagLib::AudioProperties* properties = file.audioProperties()) {
    printAudioBlock(*properties, context.out);
  }
}

namespace {

void openAndReport(const char* path, const ReportContext& context) {
  std::string reason;
  UniqueFd fd = openRegularFile(path, reason);
  if (!fd) {
    context.diagnostics.fileFailed(path, reason);
    return;
  }
  PathStream stream(std::move(fd), path);
  const TagLib::FileRef file(&stream, true, TagLib::AudioProperties::Average);
  printFileBlocks(file, context);
}

}  // namespace

FileOutcome reportFile(const char* path, const ReportContext& context) {
  bannerLine(context.out, path);
  try {
    openAndReport(path, context);
  } catch (const std::bad_alloc&) {
    // The worker's address space is capped, so a file that asks the library
    // for absurd amounts of memory ends up here instead of swamping the host.
    context.diagnostics.fileFailed(path, "out of memory");
    return FileOutcome::kOutOfMemory;
  }
  return FileOutcome::kDone;
}

}  // namespace tagprobe
