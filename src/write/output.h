// Writing to file descriptors: the report's stream buffer, which writes what
// has collected when it is flushed.
#pragma once

#include <array>
#include <cstddef>
#include <ostream>
#include <streambuf>

namespace tagprobe {

// A stream buffer over a file descriptor. Output collects in a buffer of
// 16 KiB and goes out, in one write(2) unless the descriptor takes less, when
// the stream is flushed or the buffer is full. How often that is, is the
// writer's choice: ReportFormat flushes each line on a terminal, and off one
// lets lines collect until the report is flushed: before the run waits for
// anything (a reader, a list) and before a diagnostic, so that reports go
// out whole, not a line at a time. The first failed write is remembered;
// later output is dropped.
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

}  // namespace tagprobe
