#include "report/picture_name.h"

#include <climits>

#include "common/sha256.h"

namespace tagprobe {

namespace {

bool startsWith(std::string_view bytes, std::string_view prefix) {
  return bytes.substr(0, prefix.size()) == prefix;
}

// PATH as one file name: '%' and '/' escaped, nothing else touched.
std::string escapedPath(std::string_view path) {
  std::string name;
  name.reserve(path.size());
  for (const char c : path) {
    if (c == '%') {
      name += "%25";
    } else if (c == '/') {
      name += "%2F";
    } else {
      name += c;
    }
  }
  return name;
}

// The longest start of NAME (an escaped path) within SIZE bytes that ends
// neither inside a character nor inside an escape.
std::size_t cutAt(const std::string& name, std::size_t size) {
  if (size >= name.size()) return name.size();
  while (size > 0 && (static_cast<unsigned char>(name[size]) & 0xC0) == 0x80) --size;
  if (size >= 1 && name[size - 1] == '%') return size - 1;
  if (size >= 2 && name[size - 2] == '%') return size - 2;
  return size;
}

}  // namespace

std::string_view pictureExtension(std::string_view bytes) {
  using namespace std::string_view_literals;
  if (startsWith(bytes, "\xFF\xD8\xFF"sv)) return "jpg";
  if (startsWith(bytes, "\x89PNG\r\n\x1A\n"sv)) return "png";
  if (startsWith(bytes, "GIF87a"sv) || startsWith(bytes, "GIF89a"sv)) return "gif";
  if (bytes.size() >= 12 && startsWith(bytes, "RIFF"sv) && bytes.substr(8, 4) == "WEBP"sv) {
    return "webp";
  }
  if (startsWith(bytes, "BM"sv)) return "bmp";
  return "bin";
}

std::string pictureFileName(std::string_view path, std::size_t place, std::string_view extension) {
  // A leading "./" names the same file without it, and would hide every
  // picture of a walk of ".".
  while (path.size() > 2 && startsWith(path, "./")) {
    path.remove_prefix(2);
    while (path.size() > 1 && path.front() == '/') path.remove_prefix(1);
  }
  std::string end = "." + std::to_string(place) + ".";
  end += extension;
  std::string name = escapedPath(path);
  if (name.size() + end.size() <= NAME_MAX) return name + end;
  // "%_" is no escape, so no name that fits can end this way.
  end = "%_" + sha256Hex(path).substr(0, 32) + end;
  name.resize(cutAt(name, NAME_MAX - end.size()));
  return name + end;
}

}  // namespace tagprobe
