/*
 * Joins the tag's texts into a file name, takes the first image of its "covr" item and hands both
 * to replaceFile(). The result is one number: 0, kReplaceRefused or an errno value for
 * errorText().
 */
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
  // Title "A/B" with no artist or album gives "A_B__", the same name as title "A_B", so the later
  // cover replaces the earlier one.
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
  nameLine(context.out, "cover written to", name);

  const TagLib::ByteVector bytes = cover(tag);
  const InputFiles* inputs = context.inputs;
  // The callback returns true to let an existing file be replaced; without an input list it does
  // so for every file.
  const int error = replaceFile(
      context.coverDir, name, bytes.data(), bytes.size(),
      [inputs](const struct stat& existing) { return !inputs || !inputs->includes(existing); });
  if (error != 0) {
    context.diagnostics.failed(
        "cannot write cover " + quoted(name),
        error == kReplaceRefused ? "it would replace an input file" : errorText(error));
  }
}

}  // namespace tagprobe
