#include "wire/frames.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace tagprobe {

namespace {
constexpr std::size_t kSizeBytes = sizeof(std::uint32_t);
}  // namespace

std::size_t beginFrame(std::string& out) {
  const std::size_t start = out.size();
  out.append(kSizeBytes, '\0');
  return start;
}

void endFrame(std::string& out, std::size_t start, std::size_t trailing) {
  const std::size_t size = out.size() - start - kSizeBytes + trailing;
  // A frame its reader would take for another size must never leave.
  if (size > UINT32_MAX) std::abort();
  const auto size32 = static_cast<std::uint32_t>(size);
  std::memcpy(out.data() + start, &size32, sizeof size32);
}

std::string frame(std::string_view payload) {
  std::string out;
  out.reserve(kSizeBytes + payload.size());
  const std::size_t start = beginFrame(out);
  out += payload;
  endFrame(out, start);
  return out;
}

void FrameBuffer::dropTaken() {
  if (start_ == 0) return;
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(start_));
  start_ = 0;
  constexpr std::size_t kKept = std::size_t{1} << 20;
  if (pending_.capacity() > kKept && pending_.size() < pending_.capacity() / 4) {
    pending_.shrink_to_fit();
  }
}

void FrameBuffer::append(const char* bytes, std::size_t size) {
  // Frames taken are dropped only now, in one move, not one by one; the
  // room a large one took is given back once it is gone.
  dropTaken();
  // Grown by half again at least, but never past the end of the frame the
  // bytes belong to: a frame of 300 MiB grows the buffer to 300 MiB, not to
  // 512 MiB with the old 256 MiB still held while it is copied. Bytes that
  // run past its end into the next frame grow it to what they need and no
  // more: the frame is taken next, and its room given back.
  const std::size_t wanted = pending_.size() + size;
  if (wanted > pending_.capacity()) {
    std::size_t grown = std::max(wanted, pending_.capacity() + pending_.capacity() / 2);
    std::uint32_t frameSize = 0;
    if (pending_.size() - start_ >= sizeof frameSize) {
      std::memcpy(&frameSize, pending_.data() + start_, sizeof frameSize);
      const std::size_t frameEnd = start_ + sizeof frameSize + frameSize;
      grown = frameEnd >= wanted ? std::min(grown, frameEnd) : wanted;
    }
    pending_.reserve(grown);
  }
  pending_.insert(pending_.end(), bytes, bytes + size);
}

FrameBuffer::Next FrameBuffer::next(std::string_view& payload, std::uint32_t max) {
  const std::string_view waiting =
      std::string_view(pending_.data(), pending_.size()).substr(start_);
  std::uint32_t size = 0;
  if (waiting.size() < sizeof size) return Next::kIncomplete;
  std::memcpy(&size, waiting.data(), sizeof size);
  if (size > max) return Next::kTooLarge;
  if (waiting.size() - sizeof size < size) return Next::kIncomplete;
  payload = waiting.substr(sizeof size, size);
  start_ += sizeof size + size;
  return Next::kFrame;
}

}  // namespace tagprobe
