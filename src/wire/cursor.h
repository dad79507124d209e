// The one way the tool reads bytes another of its processes sent, and the
// one way it writes them: integers in the machine's byte order (both ends
// are one machine), texts as a u32 size and that many bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tagprobe {

// Reads a payload front to back. Every read is checked against what is
// left: one past the end, a count the bytes left could not hold, or a text
// over its bound marks the cursor bad and leaves nothing more to read, so
// that nothing more is built from a payload once it is known to be bad.
class Cursor {
 public:
  explicit Cursor(std::string_view bytes) : bytes_(bytes) {}

  bool good() const { return good_; }
  bool atEnd() const { return bytes_.empty(); }
  std::size_t left() const { return bytes_.size(); }

  std::uint8_t u8();
  std::uint32_t u32();
  std::uint64_t u64();
  std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
  std::int64_t i64() { return static_cast<std::int64_t>(u64()); }

  // A count of items at least MIN_BYTES long each (1 at the least): one
  // above MOST, or more than the bytes left could hold, marks it bad before
  // anything is made for them.
  std::size_t count(std::size_t most, std::size_t minBytes);

  // A text of at most MOST bytes, no longer than the bytes left.
  std::string text(std::size_t most);

  // Marks the payload bad, as a check of the caller's found it; returns 0.
  std::uint32_t fail();

 private:
  std::string_view bytes_;
  bool good_ = true;
};

// Appends VALUE to OUT as the cursor reads it back.
void putU8(std::string& out, std::uint8_t value);
void putU32(std::string& out, std::uint32_t value);
void putU64(std::string& out, std::uint64_t value);
// A text: its u32 size, then its bytes. It must be shorter than 4 GiB.
void putText(std::string& out, std::string_view value);

}  // namespace tagprobe
