// Saving an MP4 tag's cover image to a file named after the tag.
#pragma once

#include <string>

#include <mp4tag.h>
#include <tag.h>
#include <tbytevector.h>

#include "report_context.h"

namespace tagprobe {

// What stands in the cover file name for a '/' or a NUL of the tag text, so the
// name is always one file inside the cover directory.
constexpr char kNameReplacement = '_';

// TITLE_ARTIST_ALBUM in UTF-8, with every '/' and NUL replaced.
std::string coverFileName(const TagLib::Tag& tag);

// The bytes of the tag's first cover image; empty when there is none.
TagLib::ByteVector cover(const TagLib::MP4::Tag& tag);

// Prints the "cover written to" line, then saves the cover bytes under that
// name in the context's cover directory, replacing any file there but the
// context's input files. A failure to save goes to the diagnostics; the line
// stays printed.
void exportCover(const TagLib::MP4::Tag& tag, const ReportContext& context);

}  // namespace tagprobe
