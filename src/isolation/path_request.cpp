#include "isolation/path_request.h"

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

bool PathRequestReader::next(PathRequest& request) {
  std::string_view payload;
  // The supervisor is trusted; a frame too short to hold an index is none.
  if (frames_.next(payload, UINT32_MAX) != FrameBuffer::Next::kFrame ||
      payload.size() < sizeof request.index) {
    return false;
  }
  std::memcpy(&request.index, payload.data(), sizeof request.index);
  request.path = std::string(payload.substr(sizeof request.index));
  return true;
}

}  // namespace tagprobe
