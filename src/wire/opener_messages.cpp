#include "wire/opener_messages.h"

#include <tuple>

#include "wire/frames.h"

namespace tagprobe {

template <>
struct Fields<OpenRequest> {
  static constexpr auto list =
      std::make_tuple(field("kind", &OpenRequest::kind), field("file", &OpenRequest::file),
                      field("lookUp", &OpenRequest::lookUp),
                      field("path", &OpenRequest::path).atMost(kMostOpenPath));
};

template <>
struct Fields<FileIdentity> {
  static constexpr auto list =
      std::make_tuple(field("device", &FileIdentity::device), field("inode", &FileIdentity::inode));
};

template <>
struct Fields<OpenAnswer> {
  static constexpr auto list =
      std::make_tuple(field("kind", &OpenAnswer::kind), field("file", &OpenAnswer::file),
                      field("lookUp", &OpenAnswer::lookUp), field("size", &OpenAnswer::size),
                      field("opened", &OpenAnswer::opened),
                      field("reason", &OpenAnswer::reason).plain().atMost(kMostOpenReason),
                      field("identities", &OpenAnswer::identities).atMost(2));
};

namespace {

template <typename Message>
void appendFrame(std::string& out, const Message& message) {
  const std::size_t start = beginFrame(out);
  encodeFields(out, message);
  endFrame(out, start);
}

template <typename Message>
std::optional<Message> decodeWhole(std::string_view payload) {
  Cursor in(payload);
  Message message;
  if (!decodeFields(in, message) || !in.atEnd()) return std::nullopt;
  return message;
}

bool isNone(const FileIdentity& identity) { return identity.device == 0 && identity.inode == 0; }

}  // namespace

void appendOpenRequest(std::string& out, const OpenRequest& request) { appendFrame(out, request); }

void appendOpenAnswer(std::string& out, const OpenAnswer& answer) { appendFrame(out, answer); }

std::optional<OpenRequest> decodeOpenRequest(std::string_view payload) {
  std::optional<OpenRequest> request = decodeWhole<OpenRequest>(payload);
  if (!request) return std::nullopt;
  switch (request->kind) {
    case OpenRequest::Kind::kOpen:
      if (request->lookUp != 0) return std::nullopt;
      break;
    case OpenRequest::Kind::kLookUp:
      if (request->file != FileId{}) return std::nullopt;
      break;
    case OpenRequest::Kind::kPing:
      if (request->file != FileId{} || request->lookUp != 0 || !request->path.empty()) {
        return std::nullopt;
      }
      break;
    default:
      return std::nullopt;
  }
  return request;
}

std::optional<OpenAnswer> decodeOpenAnswer(std::string_view payload) {
  std::optional<OpenAnswer> answer = decodeWhole<OpenAnswer>(payload);
  if (!answer) return std::nullopt;
  const OpenAnswer& a = *answer;
  switch (a.kind) {
    case OpenAnswer::Kind::kOpened:
      if (a.lookUp != 0 || !a.reason.empty() || !a.identities.empty() || a.size < 0) {
        return std::nullopt;
      }
      break;
    case OpenAnswer::Kind::kFailed:
      if (a.lookUp != 0 || a.reason.empty() || a.size != 0 || !isNone(a.opened) ||
          !a.identities.empty()) {
        return std::nullopt;
      }
      break;
    case OpenAnswer::Kind::kLookedUp:
      if (a.file != FileId{} || !a.reason.empty() || a.size != 0 || !isNone(a.opened)) {
        return std::nullopt;
      }
      break;
    case OpenAnswer::Kind::kPong:
      if (a.file != FileId{} || a.lookUp != 0 || !a.reason.empty() || a.size != 0 ||
          !isNone(a.opened) || !a.identities.empty()) {
        return std::nullopt;
      }
      break;
    default:
      return std::nullopt;
  }
  return answer;
}

std::vector<WireField> openRequestFields() { return describeFields<OpenRequest>(); }
std::vector<WireField> openAnswerFields() { return describeFields<OpenAnswer>(); }

}  // namespace tagprobe
