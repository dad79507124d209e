/*
 * Writes an image's bytes to a named file in the target folder, unless that would overwrite
 * something the run must keep. Both exports share one routine and differ in the word their failure
 * uses. It hands replaceFile() a callback that judges the file already there and leaves its
 * findings in two captured locals, read once replaceFile() has returned.
 */
#include "write/cover_export.h"

#include "write/replace_file.h"

namespace tagprobe {

std::vector<std::pair<dev_t, ino_t>> regularFilesOf(std::initializer_list<int> fds) {
  std::vector<std::pair<dev_t, ino_t>> files;
  for (const int fd : fds) {
    struct stat info = {};
    // A descriptor that fstat() fails on, or one open on a pipe or a terminal, adds nothing, so
    // the result may be empty.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
      files.emplace_back(info.st_dev, info.st_ino);
  }
  return files;
}

namespace {

// Saves BYTES as exportCover() says, WHAT naming them in a failure.
Saved exportImage(const char* what, const std::string& name, const std::string& shown,
                  std::string_view bytes, const CoverTarget& target, Diagnostics& diagnostics) {
  const ProtectedInputs* inputs = target.inputs;
  const auto& mightBeInput = target.mightBeInput;
  const char* refusal = "it would replace an input file";
  bool needsInputs = false;
  const MayReplace mayReplace = [&](const struct stat& existing, bool replaces) {
    // Comes before the test of REPLACES, so a file the report goes to is refused even if it holds
    // these bytes already.
    for (const auto& [device, inode] : target.outputs) {
      if (existing.st_dev == device && existing.st_ino == inode) {
        refusal = "it would replace the report";
        return false;
      }
    }
    // A file that holds these bytes already stays as it is, input or not: a
    // re-run over covers it wrote looks nothing up.
    if (!replaces) return true;
    for (const auto& [device, inode] : target.readsFrom) {
      if (existing.st_dev == device && existing.st_ino == inode) return false;
    }
    if (inputs && inputs->needsLookUp()) {
      needsInputs = true;
      return false;
    }
    const ProtectedInputs::Match input =
        inputs ? inputs->match(existing) : ProtectedInputs::Match::kNo;
    // Doubt is refused like a match; kMaybe changes only the wording.
    if (input == ProtectedInputs::Match::kMaybe) {
      refusal = "it might replace an input file that could not be looked up";
    }
    if (input != ProtectedInputs::Match::kNo) return false;
    // With no input matched, the name decides, and only for a regular file.
    return !(mightBeInput && S_ISREG(existing.st_mode) && mightBeInput(name));
  };
  const int error =
      replaceFile(target.dir, name, bytes.data(), bytes.size(), mayReplace, target.beforeWriting);
  if (error == 0) return Saved::kWritten;
  // Both conditions count: a failure other than a refusal is reported even if the callback had
  // asked for inputs.
  if (error == kReplaceRefused && needsInputs) return Saved::kNeedsInputs;
  diagnostics.failed(std::string("cannot write ") + what + " " + diagnostics.name(shown),
                     error == kReplaceRefused ? refusal : errorText(error));
  return Saved::kFailed;
}

}  // namespace

Saved exportCover(const std::string& name, const std::string& shown, std::string_view bytes,
                  const CoverTarget& target, Diagnostics& diagnostics) {
  return exportImage("cover", name, shown, bytes, target, diagnostics);
}

Saved exportPicture(const std::string& name, const std::string& shown, std::string_view bytes,
                    const CoverTarget& target, Diagnostics& diagnostics) {
  return exportImage("picture", name, shown, bytes, target, diagnostics);
}

}  // namespace tagprobe
