#include "cover_export.h"

#include <fcntl.h>

#include <algorithm>

#include "mp4_lines.h"
#include "output.h"
#include "replace_file.h"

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

void exportCover(const TagLib::MP4::Tag& tag, std::ostream& out, Diagnostics& diagnostics) {
  const std::string name = coverFileName(tag);
  out << "cover written to \"" << name << '"';
  endLine(out);

  const TagLib::ByteVector bytes = cover(tag);
  if (const int error = replaceFile(AT_FDCWD, name, bytes.data(), bytes.size())) {
    diagnostics.failed("cannot write cover " + quoted(name), errorText(error));
  }
}

}  // namespace tagprobe
