#include "file_loop.h"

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

void reportFile(const char* path, std::ostream& out, Diagnostics& diagnostics) {
  printBanner(out, path);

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

int runFileLoop(const char* const* paths, int count, std::ostream& out, Diagnostics& diagnostics) {
  for (int i = 0; i < count && out; ++i) reportFile(paths[i], out, diagnostics);
  return diagnostics.anyFailed() ? 1 : 0;
}

}  // namespace tagprobe
