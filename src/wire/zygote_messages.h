// What passes between the supervisor and the zygote, one message a packet:
// the supervisor asks for readers to be forked; the zygote answers each
// fork, with the reader's descriptors attached (its records, its requests
// and, where the kernel has them, its pidfd), and says how each reader ended.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/run_config.h"
#include "wire/fields.h"

namespace tagprobe {

struct ZygoteRequest {
  std::uint32_t forks = 0;  // how many readers to fork, 1 at the least
};

struct ZygoteNews {
  enum class Kind : std::uint8_t { kForked = 1, kForkFailed = 2, kEnded = 3 };
  Kind kind = Kind::kForked;
  std::int32_t pid = 0;    // kForked, kEnded: the reader's
  std::int32_t value = 0;  // kForkFailed: the errno; kEnded: the wait status
};

// The most forks one request asks for: as many as there may be readers.
constexpr std::uint32_t kMostForksAsked = kMaxJobs;

// The descriptors a kForked message carries: records, requests and a pidfd,
// which a kernel before 5.3 has none of.
constexpr std::size_t kForkedDescriptors = 3;

std::string encodeZygoteRequest(const ZygoteRequest& request);
std::string encodeZygoteNews(const ZygoteNews& news);

// One packet as a request, or as news; nothing when it is not one, of a
// known kind with only its kind's fields set.
std::optional<ZygoteRequest> decodeZygoteRequest(std::string_view packet);
std::optional<ZygoteNews> decodeZygoteNews(std::string_view packet);

// Every field of each, in the order on the wire, for their documentation.
std::vector<WireField> zygoteRequestFields();
std::vector<WireField> zygoteNewsFields();

// Sends BYTES with FDS as one packet on CHANNEL, waiting while the other
// side has not taken the ones before; false with errno set once it is gone,
// or with ETOOMANYREFS, nothing sent, while the user has too many
// descriptors in flight for FDS to go.
bool sendWaiting(int channel, const std::string& bytes, const std::vector<int>& fds = {});

}  // namespace tagprobe
