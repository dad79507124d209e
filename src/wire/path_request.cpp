/*
 * Turns the request to read one file into a frame of bytes and back, with one field table behind
 * the encoder, the decoder and the wire documentation, so that the three agree on order and
 * bounds.
 */
#include "wire/path_request.h"

#include <tuple>

namespace tagprobe {

template <>
struct Fields<PathRequest> {
  static constexpr auto list = std::make_tuple(
      field("file", &PathRequest::file), field("sizeWhenOpened", &PathRequest::sizeWhenOpened),
      field("path", &PathRequest::path).atMost(kMostRequestPath));
};

std::string encodePathRequest(const PathRequest& request) {
  std::string out;
  const std::size_t start = beginFrame(out);
  encodeFields(out, request);
  endFrame(out, start);
  return out;
}

std::optional<PathRequest> decodePathRequest(std::string_view payload) {
  Cursor in(payload);
  PathRequest request;
  if (!decodeFields(in, request) || !in.atEnd()) return std::nullopt;
  return request;
}

std::vector<WireField> pathRequestFields() { return describeFields<PathRequest>(); }

bool PathRequestReader::next(PathRequest& request) {
  std::string_view payload;
  if (frames_.next(payload, UINT32_MAX) != FrameBuffer::Next::kFrame) return false;
  std::optional<PathRequest> decoded = decodePathRequest(payload);
  // REQUEST is assigned only after a whole payload has decoded, so on false it keeps what it held.
  if (!decoded) return false;
  request = std::move(*decoded);
  return true;
}

}  // namespace tagprobe
