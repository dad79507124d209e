/*
 * Encodes, decodes and sends the messages that ask for forks and tell what became of them. A
 * message is a whole packet with no size in front, so decoding must use the packet up exactly. It
 * goes in two steps: the field tables give the shape, then each decoder holds the values to what
 * that message allows.
 */
#include "wire/zygote_messages.h"

#include <poll.h>

#include <cerrno>
#include <tuple>

#include "wire/descriptor_passing.h"

namespace tagprobe {

template <>
struct Fields<ZygoteRequest> {
  static constexpr auto list = std::make_tuple(field("forks", &ZygoteRequest::forks));
};

template <>
struct Fields<ZygoteNews> {
  static constexpr auto list =
      std::make_tuple(field("kind", &ZygoteNews::kind), field("pid", &ZygoteNews::pid),
                      field("value", &ZygoteNews::value));
};

namespace {

template <typename Message>
std::string encodeWhole(const Message& message) {
  std::string out;
  encodeFields(out, message);
  return out;
}

template <typename Message>
std::optional<Message> decodeWhole(std::string_view packet) {
  Cursor in(packet);
  Message message;
  if (!decodeFields(in, message) || !in.atEnd()) return std::nullopt;
  return message;
}

}  // namespace

std::string encodeZygoteRequest(const ZygoteRequest& request) { return encodeWhole(request); }
std::string encodeZygoteNews(const ZygoteNews& news) { return encodeWhole(news); }

std::optional<ZygoteRequest> decodeZygoteRequest(std::string_view packet) {
  std::optional<ZygoteRequest> request = decodeWhole<ZygoteRequest>(packet);
  if (!request || request->forks == 0 || request->forks > kMostForksAsked) return std::nullopt;
  return request;
}

std::optional<ZygoteNews> decodeZygoteNews(std::string_view packet) {
  std::optional<ZygoteNews> news = decodeWhole<ZygoteNews>(packet);
  if (!news) return std::nullopt;
  switch (news->kind) {
    case ZygoteNews::Kind::kForked:
    case ZygoteNews::Kind::kEnded:
      if (news->pid <= 0) return std::nullopt;
      // A wait status may be 0, so kEnded takes any value: pid 41 with value 0 passes as either
      // kind, with value 256 only as kEnded.
      if (news->kind == ZygoteNews::Kind::kForked && news->value != 0) return std::nullopt;
      break;
    case ZygoteNews::Kind::kForkFailed:
      // A failed fork leaves no child to name, hence pid 0, and its errno must be positive.
      if (news->pid != 0 || news->value <= 0) return std::nullopt;
      break;
    default:
      return std::nullopt;
  }
  return news;
}

std::vector<WireField> zygoteRequestFields() { return describeFields<ZygoteRequest>(); }
std::vector<WireField> zygoteNewsFields() { return describeFields<ZygoteNews>(); }

bool sendWaiting(int channel, const std::string& bytes, const std::vector<int>& fds) {
  for (;;) {
    if (sendPacket(channel, bytes, fds) >= 0) return true;
    // Too many descriptors in flight for this user, in any of its
    // processes, is left to the caller: no poll() says when they are
    // taken, and another process may hold them for as long as it likes.
    if (errno != EAGAIN) return false;
    // No timeout, and the result goes unread: whatever ended the wait, room, a hang-up or a
    // signal, the next sendPacket() finds out.
    pollfd writable = {channel, POLLOUT, 0};
    ::poll(&writable, 1, -1);
  }
}

}  // namespace tagprobe
