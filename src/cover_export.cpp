#include "cover_export.h"

#include <mp4coverart.h>

#include <algorithm>

#include "mp4_items.h"
#include "replace_file.h"
#include "report_line.h"

namespace tagprobe {

std::string coverFileName(const TagLib::Tag& tag) {
  std::string name = tag.title().to8Bit(true);
  name += '_';
  name += tag.artist().to8Bit(true);
  name += '_';
  name += tag.album().to8Bit(true);
  std::replace_if(
      name.begin(), name.end(), [](char c) { return c == '/' || c == '\0'; }, kNameReplacement);
  return name;
}

TagLib::ByteVector cover(const TagLib::MP4::Tag& tag) {
  const TagLib::MP4::Item* item = findItem(tag, "covr");
  if (!item) return TagLib::ByteVector();
  const TagLib::MP4::CoverArtList covers = item->toCoverArtList();
  return covers.isEmpty() ? TagLib::ByteVector() : covers.front().data();
}

void exportCover(const TagLib::MP4::Tag& tag, const ReportContext& context) {
  const std::string name = coverFileName(tag);
  textLine(context.out, "cover written to " + quoted(name));

  const TagLib::ByteVector bytes = cover(tag);
  if (const int error = replaceFile(context.coverDir, name, bytes.data(), bytes.size())) {
    context.diagnostics.failed("cannot write cover " + quoted(name), errorText(error));
  }
}

}  // namespace tagprobe
