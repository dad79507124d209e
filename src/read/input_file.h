// Opening an argument for reading: the one way the tool opens a file it reads.
#pragma once

#include <sys/types.h>

#include <string>

#include "unique_fd.h"

namespace tagprobe {

// A regular file, opened read-only: its size, and which file it is.
struct OpenedFile {
  UniqueFd fd;
  off_t size = 0;
  dev_t device = 0;
  ino_t inode = 0;
};

// Opens PATH read-only when it is a regular file, and only then: stat() first,
// so that a device or a FIFO is never opened (opening one can block, rewind a
// tape or take a controlling terminal), then open without blocking and
// without taking a terminal, and fstat() to check that the descriptor is the
// file stat() saw. On failure returns an empty descriptor and sets REASON.
OpenedFile openInput(const char* path, std::string& reason);

}  // namespace tagprobe
