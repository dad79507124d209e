// Opening an argument for the metadata library.
#pragma once

#include <string>

#include <tfilestream.h>
#include <tiostream.h>

#include "taglib_compat.h"
#include "unique_fd.h"

namespace tagprobe {

// Opens PATH read-only without blocking and checks that it is a regular file:
// a FIFO or a device handed to the library could block the run forever. On
// failure returns an empty descriptor and sets REASON.
UniqueFd openRegularFile(const char* path, std::string& reason);

// The library's own buffered file stream over an already opened descriptor,
// named by its path so that the library still picks the file type from the
// extension as it does when it opens the path itself.
class PathStream : public TagLib::IOStream {
 public:
  PathStream(UniqueFd fd, const char* path);

  TagLib::FileName name() const override { return path_; }
  TagLib::ByteVector readBlock(StreamSize length) override { return file_.readBlock(length); }
  void writeBlock(const TagLib::ByteVector& data) override { file_.writeBlock(data); }
  void insert(const TagLib::ByteVector& data, StreamStart start, StreamSize replace) override {
    file_.insert(data, start, replace);
  }
  void removeBlock(StreamStart start, StreamSize length) override {
    file_.removeBlock(start, length);
  }
  bool readOnly() const override { return true; }
  bool isOpen() const override { return file_.isOpen(); }
  void seek(StreamOffset offset, Position position) override { file_.seek(offset, position); }
  void clear() override { file_.clear(); }
  StreamOffset tell() const override { return file_.tell(); }
  StreamOffset length() override { return file_.length(); }
  void truncate(StreamOffset length) override { file_.truncate(length); }

 private:
  // Owns the descriptor until the file stream has taken it over.
  UniqueFd fd_;
  TagLib::FileStream file_;
  const char* path_;
};

}  // namespace tagprobe
