#include "cover_export.h"

#include <algorithm>

#include "replace_file.h"
#include "visible_text.h"

namespace tagprobe {

std::string coverFileName(const TagFields& tag) {
  std::string name = tag.title;
  name += '_';
  name += tag.artist;
  name += '_';
  name += tag.album;
  std::replace_if(
      name.begin(), name.end(), [](char c) { return c == '/' || c == '\0'; }, kNameReplacement);
  return name;
}

void exportCover(const std::string& name, std::string_view bytes, const CoverTarget& target,
                 Diagnostics& diagnostics) {
  const InputFiles* inputs = target.inputs;
  const int error = replaceFile(
      target.dir, name, bytes.data(), bytes.size(),
      [inputs](const struct stat& existing) { return !inputs || !inputs->includes(existing); });
  if (error != 0) {
    diagnostics.failed("cannot write cover " + quoted(name), error == kReplaceRefused
                                                                 ? "it would replace an input file"
                                                                 : errorText(error));
  }
}

}  // namespace tagprobe
