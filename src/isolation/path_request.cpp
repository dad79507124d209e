#include "isolation/path_request.h"

#include <cstring>

namespace tagprobe {

std::string encodePathRequest(std::uint32_t index, std::string_view path) {
  std::string out;
  const std::size_t start = beginFrame(out);
  char bytes[sizeof index];
  std::memcpy(bytes, &index, sizeof index);
  out.append(bytes, sizeof bytes);
  out += path;
  endFrame(out, start);
  return out;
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
