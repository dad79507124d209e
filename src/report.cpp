#include "report.h"

#include <new>
#include <string>

#include "audio_block.h"
#include "read_stream.h"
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

void openAndReport(const char* path, const ReportContext& context, OpenedFile file) {
  if (!file.fd) {
    std::string reason;
    file = openRegularFile(path, reason);
    if (!file.fd) {
      context.diagnostics.fileFailed(path, reason);
      return;
    }
  }
  ReadStream stream(std::move(file.fd), file.size, path);
  reportStream(stream, context);
}

}  // namespace

void reportStream(TagLib::IOStream& stream, const ReportContext& context) {
  const TagLib::FileRef file(&stream, true, TagLib::AudioProperties::Average);
  printFileBlocks(file, context);
}

FileOutcome reportFile(const char* path, const ReportContext& context, OpenedFile file) {
  bannerLine(context.out, path);
  try {
    openAndReport(path, context, std::move(file));
  } catch (const std::bad_alloc&) {
    // The worker's address space is capped, so a file that asks the library
    // for absurd amounts of memory ends up here instead of swamping the host.
    context.diagnostics.fileFailed(path, "out of memory");
    return FileOutcome::kOutOfMemory;
  }
  return FileOutcome::kDone;
}

}  // namespace tagprobe
