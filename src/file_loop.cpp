#include "file_loop.h"

#include <unistd.h>

#include <iostream>
#include <new>
#include <string>

#include "audio_block.h"
#include "media_stream.h"
#include "output.h"
#include "tag_block.h"

namespace tagprobe {

void printBanner(std::ostream& out, const char* path) {
  out << "******************** \"" << path << "\" ********************";
  endLine(out);
}

void printFileBlocks(const TagLib::FileRef& file, std::ostream& out, Diagnostics& diagnostics) {
  if (file.isNull()) return;
  if (const TagLib::Tag* tag = file.tag()) printTagBlock(*tag, out, diagnostics);
  if (const TagLib::AudioProperties* properties = file.audioProperties()) {
    printAudioBlock(*properties, out);
  }
}

namespace {

void openAndReport(const char* path, std::ostream& out, Diagnostics& diagnostics) {
  std::string reason;
  UniqueFd fd = openRegularFile(path, reason);
  if (!fd) {
    diagnostics.fileFailed(path, reason);
    return;
  }
  PathStream stream(std::move(fd), path);
  const TagLib::FileRef file(&stream, true, TagLib::AudioProperties::Average);
  printFileBlocks(file, out, diagnostics);
}

}  // namespace

void reportFile(const char* path, std::ostream& out, Diagnostics& diagnostics) {
  printBanner(out, path);
  try {
    openAndReport(path, out, diagnostics);
  } catch (const std::bad_alloc&) {
    // The worker's address space is capped, so a file that asks the library
    // for absurd amounts of memory ends up here instead of swamping the host.
    diagnostics.fileFailed(path, "out of memory");
  }
}

int runFileLoop(const char* const* paths, int first, int count, std::ostream& out,
                Diagnostics& diagnostics, const Progress& progress) {
  for (int i = first; i < count && out; ++i) {
    if (progress) progress(i);
    reportFile(paths[i], out, diagnostics);
  }
  return diagnostics.anyFailed() ? 1 : 0;
}

int reportToStandardOutput(const char* const* paths, int first, int count,
                           const Progress& progress) {
  FdOutputBuffer buffer(STDOUT_FILENO);
  std::ostream out(&buffer);
  Diagnostics diagnostics(std::cerr);

  int status = runFileLoop(paths, first, count, out, diagnostics, progress);
  out.flush();
  if (buffer.error() != 0) {
    diagnostics.failed("write error", errorText(buffer.error()));
    status = 1;
  }
  return status;
}

}  // namespace tagprobe
