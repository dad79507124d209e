// Frames on a channel between two of the tool's processes: a 4-byte size in
// the machine's byte order, then that many bytes. A stream (a reader's
// records) is a run of frames; a packet (the opener's, a path request's)
// holds whole frames.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tagprobe {

// Starts a frame at the end of OUT: room for its size, which endFrame fills
// in. Returns where the frame starts, for endFrame.
std::size_t beginFrame(std::string& out);

// Ends the frame begun at START in OUT: its size is all that OUT holds after
// the size, plus TRAILING bytes that the caller writes itself right after OUT.
// The size must fit in 4 bytes.
void endFrame(std::string& out, std::size_t start, std::size_t trailing = 0);

// PAYLOAD as one whole frame.
std::string frame(std::string_view payload);

// Bytes read off a channel, from which whole frames are taken in order.
class FrameBuffer {
 public:
  // Adds bytes that arrived.
  void append(const char* bytes, std::size_t size);

  enum class Next : unsigned char { kFrame, kIncomplete, kTooLarge };
  // The payload of the next whole frame, valid until the next call; a frame
  // that says it is larger than MAX is refused whole.
  Next next(std::string_view& payload, std::uint32_t max);

  // Whether bytes of a frame not yet complete are waiting, and how many.
  bool midFrame() const { return start_ < pending_.size(); }
  std::size_t waitingBytes() const { return pending_.size() - start_; }
  // The memory the bytes waiting hold, as allocated: what they cost.
  std::size_t heldBytes() const { return pending_.capacity(); }

  // Drops the frames taken, whose payloads are then gone, and gives back
  // the room of a large one at once rather than at the next append: a
  // reader whose record was taken holds no more than what it sent since.
  void dropTaken();

 private:
  std::vector<char> pending_;  // a vector, whose reserve() is exact
  std::size_t start_ = 0;      // where the first frame not yet taken begins
};

}  // namespace tagprobe
