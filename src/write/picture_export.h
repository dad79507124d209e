// Saving every picture of a file, each under a name that follows the file's
// path, so that the pictures of two inputs never meet.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/diagnostics.h"
#include "common/media_info.h"
#include "write/cover_export.h"

namespace tagprobe {

// The extension the first bytes of a picture call for: "jpg" (FF D8 FF),
// "png", "gif", "webp" (RIFF....WEBP), "bmp" (BM), else "bin".
std::string_view pictureExtension(std::string_view bytes);

// The file name of picture PLACE (1-based) of the input shown as PATH: PATH
// without a leading "./", with each '%' written "%25" and each '/' "%2F",
// then ".PLACE.EXTENSION".
// A name longer than NAME_MAX keeps as much of that path as fits, cut at a
// character's end, followed by "%_" and 32 hexadecimal digits of the SHA-256
// of PATH. So the same path always gives the same name, two paths never give
// one, and the name is a single file name inside the directory.
std::string pictureFileName(std::string_view path, std::size_t place, std::string_view extension);

// Writes the pictures of INFO, read from the input shown as PATH, into
// TARGET's directory as exportCover() writes a cover: atomically, a file that
// holds the bytes already left as it is, never over an input. Calls
// BEFORE_WRITE, when set, with each name as shown just before it is written.
// Returns, for each of INFO.pictures, the name as shown where it was written.
// Each picture not written gets a diagnostic: one left out for the bounds
// (and those only counted, past kMaxPictures), and one that cannot be
// written.
std::vector<std::optional<std::string>> exportPictures(
    std::string_view path, const MediaInfo& info, const CoverTarget& target,
    Diagnostics& diagnostics,
    const std::function<void(const std::string& shown)>& beforeWrite = nullptr);

}  // namespace tagprobe
