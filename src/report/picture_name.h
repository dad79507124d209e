// The names every picture of a file is saved under: each follows the file's
// path, so that the pictures of two inputs never meet.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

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

}  // namespace tagprobe
