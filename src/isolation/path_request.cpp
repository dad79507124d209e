#include "path_request.h"

#include <cstring>

namespace tagprobe {

std::string encodePathRequest(std::uint32_t index, std::string_view path) {
  const auto size = static_cast<std::uint32_t>(sizeof index + path.size());
  std::string frame(sizeof size + sizeof index, '\0');
  std::memcpy(frame.data(), &size, sizeof size);
  std::memcpy(frame.data() + sizeof size, &index, sizeof index);
  frame += path;
  return frame;
}

void PathRequestReader::append(const char* bytes, std::size_t size) {
  if (start_ > 0) {
    pending_.erase(0, start_);
    start_ = 0;
  }
  pending_.append(bytes, size);
}

bool PathRequestReader::next(PathRequest& request) {
  const std::string_view waiting = std::string_view(pending_).substr(start_);
  std::uint32_t size = 0;
  if (waiting.size() < sizeof size) return false;
  std::memcpy(&size, waiting.data(), sizeof size);
  if (size < sizeof request.index || waiting.size() - sizeof size < size) return false;
  std::memcpy(&request.index, waiting.data() + sizeof size, sizeof request.index);
  request.path =
      std::string(waiting.substr(sizeof size + sizeof request.index, size - sizeof request.index));
  start_ += sizeof size + size;
  return true;
}

}  // namespace tagprobe
