// A file's identity in a run: its place in the order of the run's files,
// the one name every process gives it, from the run loop to the reader.
#pragma once

#include <cstdint>
#include <functional>

namespace tagprobe {

struct FileId {
  std::uint64_t value = 0;

  friend bool operator==(FileId a, FileId b) { return a.value == b.value; }
  friend bool operator!=(FileId a, FileId b) { return a.value != b.value; }
  friend bool operator<(FileId a, FileId b) { return a.value < b.value; }
  friend bool operator<=(FileId a, FileId b) { return a.value <= b.value; }
  friend bool operator>(FileId a, FileId b) { return a.value > b.value; }
  friend bool operator>=(FileId a, FileId b) { return a.value >= b.value; }

  // The file after this one.
  FileId next() const { return FileId{value + 1}; }
};

}  // namespace tagprobe

template <>
struct std::hash<tagprobe::FileId> {
  std::size_t operator()(tagprobe::FileId id) const noexcept {
    return std::hash<std::uint64_t>()(id.value);
  }
};
