#include "write/cover_export.h"

#include "common/visible_text.h"
#include "write/replace_file.h"

namespace tagprobe {

bool exportCover(const std::string& name, const std::string& shown, std::string_view bytes,
                 const CoverTarget& target, Diagnostics& diagnostics) {
  const ProtectedInputs* inputs = target.inputs;
  const auto& mightBeInput = target.mightBeInput;
  const int error =
      replaceFile(target.dir, name, bytes.data(), bytes.size(), [&](const struct stat& existing) {
        if (inputs && inputs->includes(existing)) return false;
        return !(mightBeInput && S_ISREG(existing.st_mode) && mightBeInput(name));
      });
  if (error != 0) {
    diagnostics.failed("cannot write cover " + quoted(shown), error == kReplaceRefused
                                                                  ? "it would replace an input file"
                                                                  : errorText(error));
  }
  return error == 0;
}

}  // namespace tagprobe
