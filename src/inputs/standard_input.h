// Standard input as a file to read ("-"): readers are handed descriptors of
// files, so what is not a file is first made one.
#pragma once

#include <cstdint>
#include <string>

#include "common/unique_fd.h"

namespace tagprobe {

// The most bytes of a stream kept in memory to be read as a file.
constexpr std::uint64_t kStandardInputBound = std::uint64_t{2} << 30;

struct StandardInput {
  UniqueFd fd;        // the file to read, not inherited; empty on failure
  std::string error;  // why there is none
};

// FD (standard input) as a file: a regular file as it is, through a
// descriptor of its own that can only read it; anything else (a pipe, a socket, a terminal) read
// to its end into a memory file sealed against any change, at most BOUND
// bytes of it (more is an error, and nothing is kept).
StandardInput standardInputAsFile(int fd, std::uint64_t bound = kStandardInputBound);

}  // namespace tagprobe
