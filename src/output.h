// Standard output for the report: one write(2) per flushed line.
#pragma once

#include <array>
#include <ostream>
#include <streambuf>

namespace tagprobe {

// A stream buffer over a file descriptor. Output collects in a buffer and goes
// out when the stream is flushed, so a line ended with endLine() costs one
// system call. The first failed write is remembered; later output is dropped.
class FdOutputBuffer : public std::streambuf {
 public:
  explicit FdOutputBuffer(int fd);
  FdOutputBuffer(const FdOutputBuffer&) = delete;
  FdOutputBuffer& operator=(const FdOutputBuffer&) = delete;
  ~FdOutputBuffer() override;

  // errno of the first write that failed, or 0.
  int error() const { return error_; }

 protected:
  int_type overflow(int_type ch) override;
  int sync() override;

 private:
  bool drain();

  int fd_;
  int error_ = 0;
  std::array<char, 16384> buffer_{};
};

// Ends a report line: the newline, then a flush, so the line reaches a pipe or
// a terminal at once.
inline void endLine(std::ostream& out) {
  out.put('\n');
  out.flush();
}

}  // namespace tagprobe
