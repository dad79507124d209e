// libFuzzer targets: arbitrary bytes as what one of the tool's processes
// could send another, through the one decoder of that message. Built once
// for each message (WIRE_MESSAGE names it): path requests, which a reader
// decodes; the opener's requests and the zygote's requests, which those
// helpers decode from the supervisor; the opener's answers and the zygote's
// news, which the supervisor decodes from its helpers. Whatever decodes
// must encode back to the very bytes it came from, and those decode again
// to the same message: a message has one encoding, so no two readings of
// one payload can differ. Seeds are in fuzz/corpus/MESSAGE/, written by
// fuzz/make_wire_seeds.cpp.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "wire/opener_messages.h"
#include "wire/path_request.h"
#include "wire/zygote_messages.h"

namespace {

#define PATH_REQUEST 1
#define OPEN_REQUEST 2
#define OPEN_ANSWER 3
#define ZYGOTE_REQUEST 4
#define ZYGOTE_NEWS 5

// The message's decoder, and its encoder as the payload of one frame, or
// of one packet.
#if WIRE_MESSAGE == PATH_REQUEST
std::optional<tagprobe::PathRequest> decode(std::string_view bytes) {
  return tagprobe::decodePathRequest(bytes);
}
std::string encode(const tagprobe::PathRequest& message) {
  return tagprobe::encodePathRequest(message).substr(4);
}
#elif WIRE_MESSAGE == OPEN_REQUEST
std::optional<tagprobe::OpenRequest> decode(std::string_view bytes) {
  return tagprobe::decodeOpenRequest(bytes);
}
std::string encode(const tagprobe::OpenRequest& message) {
  std::string out;
  tagprobe::appendOpenRequest(out, message);
  return out.substr(4);
}
#elif WIRE_MESSAGE == OPEN_ANSWER
std::optional<tagprobe::OpenAnswer> decode(std::string_view bytes) {
  return tagprobe::decodeOpenAnswer(bytes);
}
std::string encode(const tagprobe::OpenAnswer& message) {
  std::string out;
  tagprobe::appendOpenAnswer(out, message);
  return out.substr(4);
}
#elif WIRE_MESSAGE == ZYGOTE_REQUEST
std::optional<tagprobe::ZygoteRequest> decode(std::string_view bytes) {
  return tagprobe::decodeZygoteRequest(bytes);
}
std::string encode(const tagprobe::ZygoteRequest& message) {
  return tagprobe::encodeZygoteRequest(message);
}
#elif WIRE_MESSAGE == ZYGOTE_NEWS
std::optional<tagprobe::ZygoteNews> decode(std::string_view bytes) {
  return tagprobe::decodeZygoteNews(bytes);
}
std::string encode(const tagprobe::ZygoteNews& message) {
  return tagprobe::encodeZygoteNews(message);
}
#else
#error "WIRE_MESSAGE names no message"
#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto decoded = decode(input);
  if (!decoded) return 0;
  const std::string again = encode(*decoded);
  if (again != input) std::abort();
  const auto twice = decode(again);
  if (!twice || encode(*twice) != again) std::abort();
  return 0;
}
