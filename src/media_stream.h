// Opening an argument for the metadata library.
#pragma once

#include <sys/types.h>

#include <string>

#include "unique_fd.h"

namespace tagprobe {

// A regular file, opened read-only, and its size.
struct OpenedFile {
  UniqueFd fd;
  off_t size = 0;
};

// Opens PATH read-only without blocking and checks that it is a regular file:
// a FIFO or a device handed to the library could block the run forever. On
// failure returns an empty descriptor and sets REASON.
OpenedFile openRegularFile(const char* path, std::string& reason);

}  // namespace tagprobe
