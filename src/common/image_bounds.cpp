#include "common/image_bounds.h"

namespace tagprobe {

void refuseImagesLargerThanFile(FileRead& read) {
  const std::uint64_t fileBytes = read.fileBytes;
  MediaInfo& info = read.info;
  if (info.mp4 && info.mp4->cover.size() > fileBytes) {
    info.mp4->coverRefused = info.mp4->cover.size();
    // Given back now, not when the report is done: it may be a record's
    // worth of memory.
    std::string().swap(info.mp4->cover);
  }
  for (Picture& picture : info.pictures) {
    if (picture.size <= fileBytes && picture.data.size() <= fileBytes) continue;
    picture.refused = true;
    std::string().swap(picture.data);
  }
}

std::string largerThanFileText(std::uint64_t bytes, std::uint64_t fileBytes) {
  return "at " + std::to_string(bytes) + " bytes it is larger than the file it came from (" +
         std::to_string(fileBytes) + " bytes)";
}

}  // namespace tagprobe
