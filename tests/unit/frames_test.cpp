#include "wire/frames.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace tagprobe {
namespace {

// The size is copied in the machine's own byte order, as frames carry it.
std::string u32(std::uint32_t value) {
  std::string bytes(4, '\0');
  std::memcpy(bytes.data(), &value, sizeof value);
  return bytes;
}

// What a reader made of WIRE taken CHUNK bytes at a time: the payloads in
// order, how the last call to next ended, and whether a frame was left open.
struct Taken {
  std::vector<std::string> payloads;
  FrameBuffer::Next last = FrameBuffer::Next::kIncomplete;
  bool midFrame = false;
};

// MAX is the largest payload next() may accept.
Taken take(const std::string& wire, std::size_t chunk, std::uint32_t max) {
  Taken taken;
  FrameBuffer frames;
  // The test on zero gives an empty wire one pass too, so next() is also asked when nothing has
  // arrived.
  for (std::size_t at = 0; at < wire.size() || at == 0; at += chunk) {
    frames.append(wire.data() + at, std::min(chunk, wire.size() - at));
    std::string_view payload;
    // One chunk can complete several frames, so they are all taken before more bytes are added.
    while ((taken.last = frames.next(payload, max)) == FrameBuffer::Next::kFrame) {
      // Copied, because the payload is only a view and more bytes are appended later.
      taken.payloads.emplace_back(payload);
    }
    // A refused size ends the reading: without skipping that payload there is no telling where the
    // next frame starts.
    if (taken.last == FrameBuffer::Next::kTooLarge || wire.empty()) break;
  }
  taken.midFrame = frames.midFrame();
  return taken;
}

TEST(Frames, EachFrameIsTakenWholeInOrderHoweverTheBytesArrive) {
  const std::string large(100000, '\xff');
  // The limit is inclusive: 8 bytes pass with a maximum of 8, while a size of 9 is refused with
  // only 3 of its bytes there. The frame cut short keeps its size and "tw", so it stays open.
  const struct {
    const char* what;
    std::string wire;
    std::uint32_t max;
    std::vector<std::string> payloads;
    FrameBuffer::Next last;
    bool midFrame;
  } cases[] = {
      {"nothing", "", 16, {}, FrameBuffer::Next::kIncomplete, false},
      {"one frame", frame("abc"), 16, {"abc"}, FrameBuffer::Next::kIncomplete, false},
      {"an empty payload", frame(""), 16, {""}, FrameBuffer::Next::kIncomplete, false},
      {"several frames",
       frame("a") + frame("") + frame(std::string("\0\n", 2)) + frame(large),
       200000,
       {"a", "", std::string("\0\n", 2), large},
       FrameBuffer::Next::kIncomplete,
       false},
      {"part of a size", u32(5).substr(0, 3), 16, {}, FrameBuffer::Next::kIncomplete, true},
      {"a frame cut short",
       frame("one") + frame("two").substr(0, 6),
       16,
       {"one"},
       FrameBuffer::Next::kIncomplete,
       true},
      {"a frame of the largest size",
       frame("12345678"),
       8,
       {"12345678"},
       FrameBuffer::Next::kIncomplete,
       false},
      {"a frame larger than allowed, refused before its bytes arrive",
       frame("ok") + u32(9) + "123",
       8,
       {"ok"},
       FrameBuffer::Next::kTooLarge,
       true},
      {"a size no channel could carry",
       u32(UINT32_MAX),
       UINT32_MAX - 1,
       {},
       FrameBuffer::Next::kTooLarge,
       true},
  };
  // Chunks of 1 and 3 bytes split the size field itself, and the last choice delivers the wire in
  // one piece.
  for (const auto& c : cases) {
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{4096},
                                    std::max<std::size_t>(c.wire.size(), 1)}) {
      const Taken taken = take(c.wire, chunk, c.max);
      EXPECT_EQ(taken.payloads, c.payloads) << c.what << ", chunks of " << chunk;
      EXPECT_EQ(taken.last, c.last) << c.what << ", chunks of " << chunk;
      EXPECT_EQ(taken.midFrame, c.midFrame) << c.what << ", chunks of " << chunk;
    }
  }
}

TEST(Frames, AFrameCountsTheBytesItsWriterSendsAfterIt) {
  std::string out = "before";
  // START is where the size goes; endFrame() needs it to fill the size in once the payload is
  // known.
  const std::size_t start = beginFrame(out);
  out += "head";
  // The size is 4 bytes of "head" plus the 5 still to come, 9 in all, though those 5 are not in
  // OUT.
  endFrame(out, start, 5);
  EXPECT_EQ(out, "before" + u32(9) + "head");
  // With the trailing bytes after it, it is one whole frame.
  FrameBuffer frames;
  // Drops the 6 bytes of "before", which are not part of the frame. The second frame shows that
  // the reader resumes at the right place.
  const std::string wire = out.substr(6) + "tail!" + frame("next");
  frames.append(wire.data(), wire.size());
  std::string_view payload;
  ASSERT_EQ(frames.next(payload, 64), FrameBuffer::Next::kFrame);
  EXPECT_EQ(payload, "headtail!");
  ASSERT_EQ(frames.next(payload, 64), FrameBuffer::Next::kFrame);
  EXPECT_EQ(payload, "next");
  EXPECT_FALSE(frames.midFrame());
}

// A frame that never finishes costs what it says it is, not twice that: the
// buffer grows by half again at least, but never past the frame's end, so no
// copy of a large frame ever holds both its old and a doubled size.
TEST(Frames, AFrameInProgressHoldsNoMoreThanItsOwnSize) {
  constexpr std::uint32_t kFrame = 10U << 20;
  FrameBuffer frames;
  const std::string head = u32(kFrame);
  frames.append(head.data(), head.size());
  const std::string chunk(65536, 'x');
  for (std::size_t sent = 0; sent + chunk.size() < kFrame; sent += chunk.size()) {
    frames.append(chunk.data(), chunk.size());
  }
  EXPECT_TRUE(frames.midFrame());
  EXPECT_LE(frames.heldBytes(), std::size_t{kFrame} + head.size());
  // The rest of it, and a small frame after: whole, in order.
  const std::string rest(kFrame % chunk.size() == 0 ? chunk.size() : kFrame % chunk.size(), 'y');
  frames.append(rest.data(), rest.size());
  const std::string next = frame("next");
  frames.append(next.data(), next.size());
  std::string_view payload;
  ASSERT_EQ(frames.next(payload, kFrame), FrameBuffer::Next::kFrame);
  EXPECT_EQ(payload.size(), kFrame);
  ASSERT_EQ(frames.next(payload, kFrame), FrameBuffer::Next::kFrame);
  EXPECT_EQ(payload, "next");
}

// A large frame taken gives its room back at once, and bytes that run past
// its end into the next frame grow the buffer by a bounded step, not by
// half its size again: to what it needs.
TEST(Frames, ALargeFrameTakenHoldsNothingAndOneRunningPastItsEndLittleMore) {
  constexpr std::uint32_t kFrame = 48U << 20;
  FrameBuffer frames;
  const std::string head = u32(kFrame);
  frames.append(head.data(), head.size());
  const std::string chunk(1 << 20, 'x');
  std::size_t sent = 0;
  for (; sent + chunk.size() < kFrame; sent += chunk.size()) {
    frames.append(chunk.data(), chunk.size());
  }
  // The frame's last bytes, and the start of another in the same read.
  const std::string crossing = std::string(kFrame - sent, 'y') + u32(100) + std::string(60, 'z');
  frames.append(crossing.data(), crossing.size());
  EXPECT_EQ(frames.heldBytes(), head.size() + kFrame + 64);
  std::string_view payload;
  ASSERT_EQ(frames.next(payload, kFrame), FrameBuffer::Next::kFrame);
  EXPECT_EQ(payload.size(), kFrame);
  frames.dropTaken();
  EXPECT_LE(frames.heldBytes(), 1U << 20);
  EXPECT_EQ(frames.waitingBytes(), 64U);
  const std::string rest(40, 'z');
  frames.append(rest.data(), rest.size());
  ASSERT_EQ(frames.next(payload, kFrame), FrameBuffer::Next::kFrame);
  EXPECT_EQ(payload, std::string(100, 'z'));
}

}  // namespace
}  // namespace tagprobe
