// What passes between the supervisor and the opener: requests, a path to
// open or to look up, one frame each; and answers, in packets of frames with
// the descriptors of the files opened attached in the order of their
// answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_id.h"
#include "wire/descriptor_passing.h"
#include "wire/fields.h"

namespace tagprobe {

struct OpenRequest {
  // kPing asks the opener whether it is there, which it answers at once,
  // whatever its threads are doing; it has no field of its own.
  enum class Kind : std::uint8_t { kOpen = 1, kLookUp = 2, kPing = 3 };
  Kind kind = Kind::kOpen;
  FileId file;               // kOpen: the file to open
  std::uint32_t lookUp = 0;  // kLookUp: which of the caller's look-ups it is
  std::string path;
};

// Which file a path names: a device and an inode.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

struct OpenAnswer {
  // kPong answers a kPing, and has no field of its own.
  enum class Kind : std::uint8_t { kOpened = 1, kFailed = 2, kLookedUp = 3, kPong = 4 };
  Kind kind = Kind::kOpened;
  FileId file;               // kOpened, kFailed
  std::uint32_t lookUp = 0;  // kLookedUp
  std::int64_t size = 0;     // kOpened: its size when it was opened
  FileIdentity opened;       // kOpened: which file was opened
  std::string reason;        // kFailed: why it could not be opened; never empty
  // kLookedUp: the entry as lstat() sees it, and for a link the file it
  // leads to; none when it could not be looked up.
  std::vector<FileIdentity> identities;
};

// The longest path a request carries, and reason an answer does.
constexpr std::size_t kMostOpenPath = 4096;
constexpr std::size_t kMostOpenReason = 256;

// The most answers, and bytes, a packet of answers holds: files opened one
// after the other go together.
constexpr std::size_t kOpenerBatch = 16;
constexpr std::size_t kAnswerPacketBytes = 8192;
// The most bytes one answer's frame takes: its size, presence-free fields,
// the longest reason and the most identities.
constexpr std::size_t kAnswerFrameBytes =
    std::size_t{4} + 1 + 8 + 4 + 8 + 16 + 4 + kMostOpenReason + 4 + std::size_t{2} * 16;
static_assert(kOpenerBatch * kAnswerFrameBytes <= kAnswerPacketBytes, "a packet of answers");
static_assert(kOpenerBatch <= kMaxPassedDescriptors, "the descriptors of a packet of answers");

// REQUEST, or ANSWER, as one frame appended to OUT. A reason that is not
// plain text goes escaped, cut to its bound.
void appendOpenRequest(std::string& out, const OpenRequest& request);
void appendOpenAnswer(std::string& out, const OpenAnswer& answer);

// One frame's payload as a request, or an answer; nothing when it is not
// one, of a known kind with only its kind's fields set.
std::optional<OpenRequest> decodeOpenRequest(std::string_view payload);
std::optional<OpenAnswer> decodeOpenAnswer(std::string_view payload);

// Every field of each, in the order on the wire, for their documentation.
std::vector<WireField> openRequestFields();
std::vector<WireField> openAnswerFields();

}  // namespace tagprobe
