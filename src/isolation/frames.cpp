#include "isolation/frames.h"

#include <cstring>

namespace tagprobe {

void FrameBuffer::append(const char* bytes, std::size_t size) {
  // Frames taken are dropped only now, in one move, not one by one.
  if (start_ > 0) {
    // This moves the bytes, so a payload view from next() does not outlive an append().
    pending_.erase(0, start_);
    start_ = 0;
  }
  pending_.append(bytes, size);
}

FrameBuffer::Next FrameBuffer::next(std::string_view& payload, std::uint32_t max) {
  const std::string_view waiting = std::string_view(pending_).substr(start_);
  std::uint32_t size = 0;
  if (waiting.size() < sizeof size) return Next::kIncomplete;
  std::memcpy(&size, waiting.data(), sizeof size);
  // Judged from the size alone, before its payload is waited for; start_ stays put, so later calls
  // refuse the same frame again.
  if (size > max) return Next::kTooLarge;
  if (waiting.size() - sizeof size < size) return Next::kIncomplete;
  payload = waiting.substr(sizeof size, size);
  // A 10-byte payload moves the start on by 14.
  start_ += sizeof size + size;
  return Next::kFrame;
}

}  // namespace tagprobe
