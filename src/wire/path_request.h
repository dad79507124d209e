// What the supervisor hands a worker for each file to read, one frame each
// in a packet that carries the files' descriptors in the same order: which
// file it is, its size when it was opened, and its path, for the library to
// tell its type by.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_id.h"
#include "wire/fields.h"
#include "wire/frames.h"

namespace tagprobe {

struct PathRequest {
  FileId file;
  std::int64_t sizeWhenOpened = 0;
  std::string path;
};

// The longest path a request carries: longer than any the kernel takes.
constexpr std::size_t kMostRequestPath = 4096;

// REQUEST as one frame.
std::string encodePathRequest(const PathRequest& request);

// One frame's payload as a request; nothing when it is not one.
std::optional<PathRequest> decodePathRequest(std::string_view payload);

// Every field of a request, in the order on the wire, for its documentation.
std::vector<WireField> pathRequestFields();

// Collects requests from the bytes read off the channel.
class PathRequestReader {
 public:
  // Adds bytes that arrived.
  void append(const char* bytes, std::size_t size) { frames_.append(bytes, size); }
  // Takes the next whole request into REQUEST; false when there is none, or
  // the next is no request.
  bool next(PathRequest& request);

 private:
  FrameBuffer frames_;
};

}  // namespace tagprobe
