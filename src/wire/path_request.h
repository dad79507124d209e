// What the supervisor sends a worker: the index and path of each file to
// read, and its size when it was opened, one frame each: a 4-byte size, a
// 4-byte index, the 8-byte size of the file, the path's bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "wire/frames.h"

namespace tagprobe {

struct PathRequest {
  std::uint32_t index = 0;
  std::int64_t sizeWhenOpened = 0;
  std::string path;
};

// The request to read PATH as argument INDEX, opened at SIZE_WHEN_OPENED
// bytes, as one frame.
std::string encodePathRequest(std::uint32_t index, std::int64_t sizeWhenOpened,
                              std::string_view path);

// Collects requests from the bytes read off the channel.
class PathRequestReader {
 public:
  // Adds bytes that arrived.
  void append(const char* bytes, std::size_t size) { frames_.append(bytes, size); }
  // Takes the next whole request into REQUEST; false when there is none yet.
  bool next(PathRequest& request);

 private:
  FrameBuffer frames_;
};

}  // namespace tagprobe
