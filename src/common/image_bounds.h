// No file holds an image larger than itself: an MP4 `covr`, an ID3v2 APIC
// and a FLAC picture are stored whole inside the file. An image a reader
// says is larger than the file it came from is the reader's lie, refused
// where its record arrives, by the side that opened the file and knows its
// size.
#pragma once

#include <cstdint>
#include <string>

#include "common/media_info.h"

namespace tagprobe {

// Refuses every image of READ larger than READ.fileBytes, the file's size as
// it was opened: the cover (Mp4Fields::coverRefused) and each picture
// (Picture::refused), their bytes dropped at once. A refused image is never
// written, and the file fails for it where it would have been.
void refuseImagesLargerThanFile(FileRead& read);

// Why an image of BYTES was refused, from a file of FILE_BYTES: the words
// after "cover not written: " and the like.
std::string largerThanFileText(std::uint64_t bytes, std::uint64_t fileBytes);

}  // namespace tagprobe
