// A read-only stream over an opened file, for the metadata library: pread at
// a position of its own, served from a few cached blocks.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <memory>

#include <tbytevector.h>
#include <tiostream.h>

#include "common/unique_fd.h"
#include "inputs/input_file.h"
#include "read/taglib_compat.h"

namespace tagprobe {

// Behaves as the library's own FileStream does for reading, where the library
// relies on it: a read past the end returns what there is, a seek past the
// end is allowed and tell() reports it, a seek to before the start is
// ignored, length() is the size. Reads come from kBlockSize blocks aligned in the
// file, at most four of them cached, so the memory stays bounded whatever the
// file does; a read of a block's size or more goes straight to the caller's
// buffer. Nothing is ever written: the write calls do nothing, and
// readOnly() says so.
class ReadStream : public TagLib::IOStream {
 public:
  static constexpr std::size_t kBlockSize = kReadBlockSize;
  static constexpr std::size_t kCachedBlocks = 4;

  // Reads FD, of SIZE bytes, and names it PATH, so that the library picks the
  // file type from the extension as it does for a path of its own.
  ReadStream(UniqueFd fd, off_t size, const char* path);

  // What a file measured when it was opened, some time ago.
  struct SizeWhenOpened {
    off_t bytes = 0;
  };
  // Reads FD, which the caller keeps open, as above. The size is the one the
  // file has when it is first used: the first read, of the block where the
  // file ended, says whether it still ends there, and only when it does not
  // is the file asked for its size.
  ReadStream(int fd, SizeWhenOpened size, const char* path);
  ReadStream(const ReadStream&) = delete;
  ReadStream& operator=(const ReadStream&) = delete;
  ~ReadStream() override;

  // The errno of the first read that failed, or 0: what the library made of
  // a file it could read only in part is no report of the file.
  int error() const { return error_; }
  // Records ERROR, the errno of a read of the same file made elsewhere, as
  // a failed read of this stream's own.
  void failed(int error) {
    if (error_ == 0) error_ = error;
  }
  // The descriptor it reads, for reads of its own that want none of the cache.
  int descriptor() const { return fd_; }

  TagLib::FileName name() const override { return path_; }
  TagLib::ByteVector readBlock(StreamSize length) override;
  void writeBlock(const TagLib::ByteVector&) override {}
  void insert(const TagLib::ByteVector&, StreamStart, StreamSize) override {}
  void removeBlock(StreamStart, StreamSize) override {}
  bool readOnly() const override { return true; }
  bool isOpen() const override { return fd_ >= 0; }
  void seek(StreamOffset offset, Position position) override;
  void clear() override {}
  StreamOffset tell() const override { return static_cast<StreamOffset>(position_); }
  StreamOffset length() override {
    checkSize();
    return static_cast<StreamOffset>(size_);
  }
  void truncate(StreamOffset) override {}

 private:
  struct Block {
    off_t start = -1;  // offset in the file, or -1 when unused
    std::size_t size = 0;
    unsigned long lastUse = 0;
    std::unique_ptr<char[]> bytes;
  };

  // The cached block that starts at START, read in when it is not there.
  // Never null: a block the file cannot give in full holds what it gave
  // (SIZE, as little as nothing), and error() keeps why.
  const Block* block(off_t start);
  // Reads up to SIZE bytes at OFFSET into INTO; returns how many.
  std::size_t readAt(off_t offset, char* into, std::size_t size);
  // Makes size_ the size the file has now, once, before it is first used.
  void checkSize();

  UniqueFd owned_;
  int fd_;
  off_t size_;
  bool sizeChecked_ = true;
  const char* path_;
  off_t position_ = 0;
  int error_ = 0;
  unsigned long uses_ = 0;
  std::array<Block, kCachedBlocks> blocks_;
};

}  // namespace tagprobe
