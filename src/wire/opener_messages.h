// What passes between the supervisor and the opener: requests (a path to
// open, or to look up) one frame each, and answers in packets of frames with
// the descriptors of the files opened attached in the order of their answers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "wire/descriptor_passing.h"

namespace tagprobe {

// What an answer starts with; the reason why the file could not be opened
// follows.
struct AnswerHead {
  std::uint64_t seq;
  std::int64_t size;
  std::uint64_t device;
  std::uint64_t inode;
};

// The most answers, and bytes, a packet of answers holds: files opened one
// after the other go together.
constexpr std::size_t kOpenerBatch = 16;
constexpr std::size_t kAnswerPacketBytes = 8192;

// The longest reason an answer carries.
constexpr std::size_t kMostReason = 256;
constexpr std::size_t kAnswerFrameBytes = 4 + sizeof(AnswerHead) + kMostReason;
static_assert(kOpenerBatch * kAnswerFrameBytes <= kAnswerPacketBytes, "a packet of answers");
static_assert(kOpenerBatch <= kMaxPassedDescriptors, "the descriptors of a packet of answers");

// A request, or answer, whose seq has this bit is a look-up, not an open.
constexpr std::uint64_t kLookUp = std::uint64_t{1} << 63;

}  // namespace tagprobe
