/*
 * Writes the opener's requests and answers as frames, and reads them back from a frame's payload.
 * The field tables list the members and their limits. Decoding takes two steps: decodeWhole
 * rebuilds the message, then a switch on its kind refuses one that sets fields foreign to that
 * kind. Listing answers have rules of their own in isListingPiece. The append methods apply no
 * rules by kind themselves, so a message that breaks one is refused only when it is decoded.
 */
#include "wire/opener_messages.h"

#include <tuple>

#include "wire/frames.h"

namespace tagprobe {

template <>
struct Fields<OpenRequest> {
  static constexpr auto list = std::make_tuple(
      field("kind", &OpenRequest::kind), field("file", &OpenRequest::file),
      field("lookUp", &OpenRequest::lookUp),
      field("path", &OpenRequest::path).atMost(kMostOpenPath),
      field("root", &OpenRequest::root).atMost(kMostOpenPath), field("skip", &OpenRequest::skip),
      field("lookFrom", &OpenRequest::lookFrom), field("flags", &OpenRequest::flags));
};

template <>
struct Fields<FileIdentity> {
  static constexpr auto list =
      std::make_tuple(field("device", &FileIdentity::device), field("inode", &FileIdentity::inode));
};

template <>
struct Fields<OpenAnswer::Entry> {
  static constexpr auto list =
      std::make_tuple(field("name", &OpenAnswer::Entry::name).atMost(kMostEntryName),
                      field("kind", &OpenAnswer::Entry::kind),
                      field("reason", &OpenAnswer::Entry::reason).plain().atMost(kMostOpenReason));
};

template <>
struct Fields<OpenAnswer> {
  static constexpr auto list = std::make_tuple(
      field("kind", &OpenAnswer::kind), field("file", &OpenAnswer::file),
      field("lookUp", &OpenAnswer::lookUp), field("size", &OpenAnswer::size),
      field("opened", &OpenAnswer::opened),
      field("reason", &OpenAnswer::reason).plain().atMost(kMostOpenReason),
      field("identities", &OpenAnswer::identities).atMost(2), field("first", &OpenAnswer::first),
      field("entries", &OpenAnswer::entries).atMost(kMostListedEntries),
      field("listed", &OpenAnswer::listed),
      field("lookingAt", &OpenAnswer::lookingAt).atMost(kMostEntryName),
      field("canonical", &OpenAnswer::canonical).atMost(kMostOpenPath),
      field("folder", &OpenAnswer::folder));
};

namespace {

// Adds one frame behind whatever OUT already holds. The start is an offset, so it stays right when
// encoding makes the string move. With 10 bytes in OUT and 7 encoded, start is 10, OUT ends at 21,
// and endFrame stores 21 - 10 - 4 = 7.
template <typename Message>
void appendFrame(std::string& out, const Message& message) {
  const std::size_t start = beginFrame(out);
  encodeFields(out, message);
  endFrame(out, start);
}

// PAYLOAD comes without its size, as FrameBuffer::next gives it. Bytes left over after the last
// field refuse the message.
template <typename Message>
std::optional<Message> decodeWhole(std::string_view payload) {
  Cursor in(payload);
  Message message;
  if (!decodeFields(in, message) || !in.atEnd()) return std::nullopt;
  return message;
}

// Device and inode both zero stand for no identity; one of them alone being zero does not.
bool isNone(const FileIdentity& identity) { return identity.device == 0 && identity.inode == 0; }

// Whether NAME can be an entry of a folder: not empty, no "." or "..", no
// slash and no NUL.
bool isEntryName(const std::string& name) {
  // The length 2 keeps the NUL in the search set; without it the string would end after the slash.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

// Whether ANSWER holds none of a listing's fields.
bool listsNothing(const OpenAnswer& a) {
  return a.first == 0 && a.entries.empty() && a.listed == 0 && a.lookingAt.empty() &&
         a.canonical.empty() && isNone(a.folder);
}

// Whether A is a piece of a listing as the opener sends one.
bool isListingPiece(const OpenAnswer& a) {
  if (a.file != FileId{} || a.size != 0 || !isNone(a.opened) || !a.identities.empty()) return false;
  if ((a.listed & ~(OpenAnswer::kDone | OpenAnswer::kNotAFolder | OpenAnswer::kNamed)) != 0) {
    return false;
  }
  // With kNotAFolder set, kDone must be set too and the reason empty; a piece with a reason
  // likewise needs kDone.
  const bool done = (a.listed & OpenAnswer::kDone) != 0;
  const bool notAFolder = (a.listed & OpenAnswer::kNotAFolder) != 0;
  // A failure, and an argument that is no folder, come alone and last.
  if ((!a.reason.empty() || notAFolder) &&
      (!done || !a.entries.empty() || !a.lookingAt.empty() || (notAFolder && !a.reason.empty()))) {
    return false;
  }
  // lookingAt names an entry on a piece that is not the last, so kDone rules it out.
  if (!a.lookingAt.empty() && (done || !isEntryName(a.lookingAt))) return false;
  for (const OpenAnswer::Entry& entry : a.entries) {
    if (!isEntryName(entry.name) || entry.kind < 1 || entry.kind > 8) return false;
    // A reason goes with kind 7 and no other: kind 7 without one compares true with false, and
    // kind 3 with one compares false with true, so both are refused.
    if (entry.reason.empty() != (entry.kind != 7)) return false;
  }
  return a.canonical.empty() || a.canonical.front() == '/';
}

}  // namespace

void appendOpenRequest(std::string& out, const OpenRequest& request) { appendFrame(out, request); }

void appendOpenAnswer(std::string& out, const OpenAnswer& answer) { appendFrame(out, answer); }

std::optional<OpenRequest> decodeOpenRequest(std::string_view payload) {
  std::optional<OpenRequest> request = decodeWhole<OpenRequest>(payload);
  if (!request) return std::nullopt;
  const OpenRequest& r = *request;
  // Hides the function of the same name within this method: here it covers the three fields that
  // only a kList request may set.
  const bool listsNothing = r.skip == 0 && r.lookFrom == 0 && r.flags == 0;
  switch (r.kind) {
    case OpenRequest::Kind::kOpen:
      if (r.lookUp != 0 || !listsNothing) return std::nullopt;
      break;
    case OpenRequest::Kind::kLookUp:
      if (r.file != FileId{} || !r.root.empty() || !listsNothing) return std::nullopt;
      break;
    case OpenRequest::Kind::kPing:
      if (r.file != FileId{} || r.lookUp != 0 || !r.path.empty() || !r.root.empty() ||
          !listsNothing) {
        return std::nullopt;
      }
      break;
    case OpenRequest::Kind::kList:
      if (r.file != FileId{} || r.path.empty() ||
          (r.flags & ~(OpenRequest::kArgument | OpenRequest::kFollow)) != 0) {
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
  // Done ahead of the switch, so the cases of the other kinds need not test the listing fields
  // again.
  if (a.kind != OpenAnswer::Kind::kListed && !listsNothing(a)) return std::nullopt;
  switch (a.kind) {
    case OpenAnswer::Kind::kOpened:
      if (a.lookUp != 0 || !a.reason.empty() || !a.identities.empty() || a.size < 0) {
        return std::nullopt;
      }
      break;
    case OpenAnswer::Kind::kFailed:
      // The mirror of kOpened: there a reason is refused, here a missing one is.
      if (a.lookUp != 0 || a.reason.empty() || a.size != 0 || !isNone(a.opened) ||
          !a.identities.empty()) {
        return std::nullopt;
      }
      break;
    case OpenAnswer::Kind::kLookedUp:
      // lookUp and identities are left free here, and an empty identities list passes.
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
    case OpenAnswer::Kind::kListed:
      if (!isListingPiece(a)) return std::nullopt;
      break;
    default:
      return std::nullopt;
  }
  return answer;
}

std::vector<WireField> openRequestFields() { return describeFields<OpenRequest>(); }
std::vector<WireField> openAnswerFields() { return describeFields<OpenAnswer>(); }

}  // namespace tagprobe
