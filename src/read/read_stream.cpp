#include "read/read_stream.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

namespace tagprobe {

namespace {

// Block buffers of streams that are gone, for the next stream to take: one
// stream per file means otherwise a fresh block allocation per block per
// file. The tool reads one file at a time, on one thread.
std::vector<std::unique_ptr<char[]>>& spareBuffers() {
  static std::vector<std::unique_ptr<char[]>> spare;
  return spare;
}

// One byte more than a block: the read that finds where the file ends asks
// for a byte past the block that should hold it.
std::unique_ptr<char[]> takeBuffer() {
  std::vector<std::unique_ptr<char[]>>& spare = spareBuffers();
  if (spare.empty()) return std::unique_ptr<char[]>(new char[ReadStream::kBlockSize + 1]);
  std::unique_ptr<char[]> buffer = std::move(spare.back());
  spare.pop_back();
  return buffer;
}

}  // namespace

ReadStream::ReadStream(UniqueFd fd, off_t size, const char* path)
    : owned_(std::move(fd)), fd_(owned_.get()), size_(size), path_(path) {}

ReadStream::ReadStream(int fd, SizeWhenOpened size, const char* path)
    : fd_(fd), size_(size.bytes), sizeChecked_(false), path_(path) {}

ReadStream::~ReadStream() {
  std::vector<std::unique_ptr<char[]>>& spare = spareBuffers();
  for (Block& cached : blocks_) {
    if (cached.bytes && spare.size() < kCachedBlocks) spare.push_back(std::move(cached.bytes));
  }
}

std::size_t ReadStream::readAt(off_t offset, char* into, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::pread(fd_, into + done, size - done, offset + off_t(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && error_ == 0) error_ = errno;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

void ReadStream::checkSize() {
  if (sizeChecked_) return;
  sizeChecked_ = true;
  // One byte past the block that held the end: a file that still ends there
  // fills the block up to it and not that byte. The block is kept, as the
  // library reads the end of most files.
  const off_t last = size_ > 0 ? (size_ - 1) / off_t(kBlockSize) * off_t(kBlockSize) : 0;
  Block& into = blocks_[0];
  if (!into.bytes) into.bytes = takeBuffer();
  ssize_t got = 0;
  do {
    got = ::pread(fd_, into.bytes.get(), kBlockSize + 1, last);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    // The reads the library makes fail the same way.
    error_ = errno;
    return;
  }
  if (last + off_t(got) == size_) {
    into.start = last;
    into.size = static_cast<std::size_t>(got);
    into.lastUse = ++uses_;
    return;
  }
  // Grown or shrunk since it was opened: read to the end it has now.
  struct stat now = {};
  if (::fstat(fd_, &now) != 0) {
    error_ = errno;
    return;
  }
  size_ = now.st_size;
}

const ReadStream::Block* ReadStream::block(off_t start) {
  Block* oldest = &blocks_[0];
  for (Block& cached : blocks_) {
    if (cached.start == start) {
      cached.lastUse = ++uses_;
      return &cached;
    }
    if (cached.lastUse < oldest->lastUse) oldest = &cached;
  }
  if (!oldest->bytes) oldest->bytes = takeBuffer();
  const std::size_t wanted = static_cast<std::size_t>(std::min<off_t>(size_ - start, kBlockSize));
  oldest->start = start;
  oldest->size = readAt(start, oldest->bytes.get(), wanted);
  oldest->lastUse = ++uses_;
  return oldest;
}

TagLib::ByteVector ReadStream::readBlock(StreamSize length) {
  checkSize();
  if (length == 0 || position_ >= size_) return TagLib::ByteVector();
  const std::size_t wanted = static_cast<std::size_t>(std::min<unsigned long long>(
      {length, static_cast<unsigned long long>(size_ - position_), UINT_MAX}));
  const off_t first = position_ - position_ % off_t(kBlockSize);
  if (wanted < kBlockSize && position_ + off_t(wanted) <= first + off_t(kBlockSize)) {
    // Within one block, as most reads are: one copy, straight from it.
    const Block* cached = block(first);
    const std::size_t skip = static_cast<std::size_t>(position_ - first);
    const std::size_t got = cached->size > skip ? std::min(cached->size - skip, wanted) : 0;
    position_ += off_t(got);
    return TagLib::ByteVector(cached->bytes.get() + skip, static_cast<unsigned int>(got));
  }
  TagLib::ByteVector out(static_cast<unsigned int>(wanted), 0);
  std::size_t done = 0;
  if (wanted >= kBlockSize) {
    done = readAt(position_, out.data(), wanted);
  } else {
    while (done < wanted) {
      const off_t at = position_ + off_t(done);
      const off_t from = at - at % off_t(kBlockSize);
      const Block* cached = block(from);
      const std::size_t skip = static_cast<std::size_t>(at - from);
      if (cached->size <= skip) break;  // the file is shorter than it was
      const std::size_t take = std::min(cached->size - skip, wanted - done);
      std::memcpy(out.data() + done, cached->bytes.get() + skip, take);
      done += take;
    }
  }
  if (done < wanted) out.resize(static_cast<unsigned int>(done));
  position_ += off_t(done);
  return out;
}

void ReadStream::seek(StreamOffset offset, Position position) {
  off_t base = 0;
  if (position == Current) base = position_;
  if (position == End) {
    checkSize();
    base = size_;
  }
  off_t target = 0;
  // As fseek(): a position before the start, or past what an offset can
  // hold, is refused and nothing moves.
  if (__builtin_add_overflow(base, static_cast<off_t>(offset), &target) || target < 0) return;
  position_ = target;
}

}  // namespace tagprobe
