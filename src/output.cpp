/*
 * Moves buffered bytes to a file descriptor: a full buffer, a flush and destruction all go through
 * drain(), which carries on after short or interrupted writes until nothing is left or a write
 * fails.
 */
#include "output.h"

#include <unistd.h>
#include <cerrno>

namespace tagprobe {

FdOutputBuffer::FdOutputBuffer(int fd) : fd_(fd) {
  setp(buffer_.data(), buffer_.data() + buffer_.size());
}

FdOutputBuffer::~FdOutputBuffer() { drain(); }

bool FdOutputBuffer::drain() {
  const char* next = pbase();
  const char* const end = pptr();
  while (error_ == 0 && next < end) {
    const ssize_t written = ::write(fd_, next, static_cast<size_t>(end - next));
    if (written >= 0) {
      next += written;
    } else if (errno != EINTR) {
      error_ = errno;
    }
  }
  // Emptied after a failure too, which drops the pending bytes; after success, overflow() relies
  // on this room to store its character.
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  return error_ == 0;
}

FdOutputBuffer::int_type FdOutputBuffer::overflow(int_type ch) {
  if (!drain()) return traits_type::eof();
  if (!traits_type::eq_int_type(ch, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(ch);
    pbump(1);
  }
  return traits_type::not_eof(ch);
}

int FdOutputBuffer::sync() { return drain() ? 0 : -1; }

}  // namespace tagprobe
