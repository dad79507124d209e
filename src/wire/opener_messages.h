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
  // whatever its threads are doing; it has no field of its own. kList asks
  // for a folder's entries, for a walk.
  enum class Kind : std::uint8_t { kOpen = 1, kLookUp = 2, kPing = 3, kList = 4 };
  Kind kind = Kind::kOpen;
  FileId file;               // kOpen: the file to open
  std::uint32_t lookUp = 0;  // kLookUp, kList: which of the caller's look-ups or listings it is
  std::string path;
  // kOpen: the folder walked the file must lie beneath, or empty; kList:
  // the folder walked the folder listed must lie beneath, or empty.
  std::string root;
  std::uint32_t skip = 0;      // kList: the entries already named
  std::uint32_t lookFrom = 0;  // kList: the first entry whose look-up is still to come
  enum ListFlags : std::uint8_t { kArgument = 1, kFollow = 2 };
  std::uint8_t flags = 0;  // kList: ListFlags
};

// Which file a path names: a device and an inode.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

struct OpenAnswer {
  // kPong answers a kPing, and has no field of its own; kListed is a piece
  // of a folder's entries.
  enum class Kind : std::uint8_t {
    kOpened = 1,
    kFailed = 2,
    kLookedUp = 3,
    kPong = 4,
    kListed = 5
  };
  Kind kind = Kind::kOpened;
  FileId file;               // kOpened, kFailed
  std::uint32_t lookUp = 0;  // kLookedUp
  std::int64_t size = 0;     // kOpened: its size when it was opened
  FileIdentity opened;       // kOpened: which file was opened
  std::string reason;        // kFailed: why it could not be opened; never empty
  // kLookedUp: the entry as lstat() sees it, and for a link the file it
  // leads to; none when it could not be looked up.
  std::vector<FileIdentity> identities;
  // kListed (lookUp is its listing, reason why the folder could not be
  // listed): the entries from FIRST on, the flags, the entry looked at
  // next, and the folder's canonical path and identity.
  std::uint32_t first = 0;
  struct Entry {
    std::string name;
    std::uint8_t kind = 0;  // EntryKind
    std::string reason;     // kGone: why it could not be looked at
  };
  std::vector<Entry> entries;
  enum ListedFlags : std::uint8_t { kDone = 1, kNotAFolder = 2, kNamed = 4 };
  std::uint8_t listed = 0;
  std::string lookingAt;
  std::string canonical;
  FileIdentity folder;
};

// The longest path a request carries, and reason an answer does; the
// longest name of an entry, and the most entries in a piece of a listing.
constexpr std::size_t kMostOpenPath = 4096;
constexpr std::size_t kMostOpenReason = 256;
constexpr std::size_t kMostEntryName = 255;
constexpr std::size_t kMostListedEntries = 256;

// The most answers, and bytes, a packet of answers holds: files opened one
// after the other go together.
constexpr std::size_t kOpenerBatch = 16;
constexpr std::size_t kAnswerPacketBytes = 8192;
// The most bytes one answer's frame takes, a listing's piece aside: its size,
// presence-free fields, the longest reason and the most identities, and the
// listing's fields empty. A piece of a listing goes in a packet of its own,
// and is bounded by the packet.
constexpr std::size_t kAnswerFrameBytes = std::size_t{4} + 1 + 8 + 4 + 8 + 16 + 4 +
                                          kMostOpenReason + 4 + std::size_t{2} * 16 + 4 + 4 + 1 +
                                          4 + 4 + 16;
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
