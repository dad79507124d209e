// Bytes of a file for the code that walks a stream's own structure: read at
// any offset, or front to back through a window of fixed size, so that
// nothing read depends on what the file says its lengths are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tagprobe {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // The size of the file when the check began.
  virtual std::uint64_t size() const = 0;
  // Reads up to COUNT bytes at OFFSET into INTO; returns how many, fewer only
  // at the end or after a read failed (error() then says why).
  virtual std::size_t readAt(std::uint64_t offset, unsigned char* into, std::size_t count) = 0;
  // The errno of the first read that failed, or 0.
  int error() const { return error_; }

 protected:
  int error_ = 0;
};

// A file on a descriptor the caller keeps open, read with pread.
class FdSource final : public ByteSource {
 public:
  FdSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  std::uint64_t size() const override { return size_; }
  std::size_t readAt(std::uint64_t offset, unsigned char* into, std::size_t count) override;

 private:
  int fd_;
  std::uint64_t size_;
};

// Bytes in memory, which the caller keeps: for the tests and the fuzzer.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  std::size_t readAt(std::uint64_t offset, unsigned char* into, std::size_t count) override;

 private:
  std::string_view bytes_;
};

// Reads SOURCE front to back between START and END (at most its size), in
// large reads into a window of its own.
class Scanner {
 public:
  // The most look() can show at once.
  static constexpr std::size_t kWindow = std::size_t{1} << 20;

  Scanner(ByteSource& source, std::uint64_t start, std::uint64_t end);

  std::uint64_t offset() const { return offset_; }
  std::uint64_t end() const { return end_; }
  std::uint64_t left() const { return end_ - offset_; }

  // The COUNT bytes at offset(), or null when fewer are left before end()
  // (or could be read), or COUNT is over kWindow.
  const unsigned char* look(std::size_t count);
  // Moves on by COUNT bytes, at most to end().
  void skip(std::uint64_t count);
  // Goes to OFFSET, at most end().
  void seek(std::uint64_t offset);

 private:
  ByteSource& source_;
  std::uint64_t offset_;
  std::uint64_t end_;
  std::vector<unsigned char> window_;
  std::uint64_t windowStart_ = 0;
  std::size_t windowBytes_ = 0;
};

// Big- and little-endian numbers at P, which must hold their bytes.
inline std::uint32_t be16(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0] << 8 | p[1]);
}
inline std::uint32_t be24(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) << 16 | be16(p + 1);
}
inline std::uint32_t be32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | be24(p + 1);
}
inline std::uint64_t be64(const unsigned char* p) {
  return static_cast<std::uint64_t>(be32(p)) << 32 | be32(p + 4);
}
inline std::uint32_t le16(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[1] << 8 | p[0]);
}
inline std::uint32_t le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[3]) << 24 | static_cast<std::uint32_t>(p[2]) << 16 | le16(p);
}

}  // namespace tagprobe
