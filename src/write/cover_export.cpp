#include "write/cover_export.h"

#include <algorithm>

#include "common/visible_text.h"
#include "write/replace_file.h"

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

bool exportCover(const std::string& name, std::string_view bytes, const CoverTarget& target,
                 Diagnostics& diagnostics) {
  const ProtectedInputs* inputs = target.inputs;
  const auto& mightBeInput = target.mightBeInput;
  const int error =
      replaceFile(target.dir, name, bytes.data(), bytes.size(), [&](const struct stat& existing) {
        if (inputs && inputs->includes(existing)) return false;
        return !(mightBeInput && S_ISREG(existing.st_mode) && mightBeInput(name));
      });
  if (error != 0) {
    diagnostics.failed(
        "cannot write cover " + quoted(target.shownDir + name),
        error == kReplaceRefused ? "it would replace an input file" : errorText(error));
  }
  return error == 0;
}

}  // namespace tagprobe
