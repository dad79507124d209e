// The JSON Lines report: one object per file, every object with the same
// keys, each a pure function of what was read.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/media_info.h"
#include "report/json_writer.h"

namespace tagprobe {

// What one file's object says.
struct JsonFile {
  std::string_view path;
  const MediaInfo* info = nullptr;       // null when the file could not be read
  std::optional<std::string> coverFile;  // the name the cover was written to, if it was
  std::vector<std::string> errors;       // its diagnostics, as after `tagprobe: "PATH": `
  // For each of INFO's pictures, the name it was written to, if it was; may
  // be shorter than the list (the rest were not written).
  // The initializer lets a brace list leave it out without a warning.
  // NOLINTNEXTLINE(readability-redundant-member-init)
  std::vector<std::optional<std::string>> pictureFiles = {};
  // What was said of it that did not fail it, as after `tagprobe: "PATH": `.
  // NOLINTNEXTLINE(readability-redundant-member-init)
  std::vector<std::string> warnings = {};
  CheckLevel check = CheckLevel::kNone;  // how closely its stream was checked
};

// The object of FILE on one line, with its newline: valid UTF-8 whatever the
// path holds (bytes that are not UTF-8 become U+FFFD in "path", and
// "pathBytes" then holds the exact bytes in base64).
std::string jsonLine(const JsonFile& file);
// The same line handed on to OUT in pieces as it is made, so that it is
// never whole in memory, however large its values.
void jsonLine(const JsonFile& file, const Pieces& out);

// The words for an ID3v2 / FLAC picture type: "front cover", "back cover",
// …; "other" for 0 and for a value the standards leave unassigned. Null for
// kNoPictureType.
const char* pictureTypeName(int type);

// BYTES in base64, with padding.
std::string base64(std::string_view bytes);

}  // namespace tagprobe
