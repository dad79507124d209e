// Replacing a file's contents so that nobody sees a torn or partial file.
#pragma once

#include <cstddef>
#include <string>

namespace tagprobe {

// Writes SIZE bytes at DATA to NAME inside the directory DIR_FD (AT_FDCWD for
// the working directory). The bytes go to a new temporary file beside it,
// created exclusively, which is then renamed onto NAME: an existing file is
// replaced only once the new one is complete, a symbolic link of that name is
// replaced rather than followed, and the temporary file is removed on every
// failure. The new file's mode is 0666 less the umask. Returns 0, or the errno
// of the step that failed.
int replaceFile(int dirFd, const std::string& name, const char* data, std::size_t size);

}  // namespace tagprobe
