#include "wire/path_request.h"

#include <cstring>

namespace tagprobe {

namespace {
constexpr std::size_t kHead = sizeof PathRequest::index + sizeof PathRequest::sizeWhenOpened;
}  // namespace

std::string encodePathRequest(std::uint32_t index, std::int64_t sizeWhenOpened,
                              std::string_view path) {
  std::string out;
  const std::size_t start = beginFrame(out);
  char bytes[kHead];
  std::memcpy(bytes, &index, sizeof index);
  std::memcpy(bytes + sizeof index, &sizeWhenOpened, sizeof sizeWhenOpened);
  out.append(bytes, sizeof bytes);
  out += path;
  endFrame(out, start);
  return out;
}

bool PathRequestReader::next(PathRequest& request) {
  std::string_view payload;
  // The supervisor is trusted; a frame too short to hold the head is none.
  if (frames_.next(payload, UINT32_MAX) != FrameBuffer::Next::kFrame || payload.size() < kHead) {
    return false;
  }
  std::memcpy(&request.index, payload.data(), sizeof request.index);
  std::memcpy(&request.sizeWhenOpened, payload.data() + sizeof request.index,
              sizeof request.sizeWhenOpened);
  request.path = std::string(payload.substr(kHead));
  return true;
}

}  // namespace tagprobe
