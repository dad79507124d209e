// Damaged copies of a file's bytes, as the stream checks must find them.
#pragma once

#include <cstddef>
#include <string>

namespace testing_support {

// The first PERCENT of BYTES.
inline std::string cutTo(const std::string& bytes, int percent) {
  return bytes.substr(0, bytes.size() * static_cast<std::size_t>(percent) / 100);
}

// BYTES with COUNT of them zeroed from AT.
inline std::string zeroed(std::string bytes, std::size_t at, std::size_t count) {
  for (std::size_t i = at; i < at + count && i < bytes.size(); ++i) bytes[i] = '\0';
  return bytes;
}

// BYTES with the byte at AT flipped.
inline std::string flipped(std::string bytes, std::size_t at) {
  bytes[at] = static_cast<char>(~bytes[at]);
  return bytes;
}

}  // namespace testing_support
