#include "replace_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "output.h"
#include "unique_fd.h"

namespace tagprobe {

namespace {

// A temporary file that removes itself unless it was renamed into place.
class TempFile {
 public:
  // Creates a file no one else has: O_EXCL, under a fresh name on collision.
  explicit TempFile(int dirFd) : dirFd_(dirFd) {
    static unsigned long serial = 0;
    const std::string prefix = ".tagprobe-" + std::to_string(::getpid()) + "-";
    for (int attempt = 0; attempt < 100; ++attempt) {
      name_ = prefix + std::to_string(serial++) + ".tmp";
      const int fd = ::openat(dirFd_, name_.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
      if (fd >= 0) {
        fd_ = UniqueFd(fd);
        error_ = 0;
        return;
      }
      error_ = errno;
      if (error_ != EEXIST) break;
    }
    name_.clear();
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    fd_.reset();
    if (!name_.empty()) ::unlinkat(dirFd_, name_.c_str(), 0);
  }

  // errno of the creation, or 0.
  int error() const { return error_; }

  int write(const char* data, std::size_t size) { return writeAll(fd_.get(), data, size); }

  // Closes the file and renames it onto TARGET.
  int commit(const std::string& target) {
    if (const int error = fd_.close()) return error;
    if (::renameat(dirFd_, name_.c_str(), dirFd_, target.c_str()) != 0) return errno;
    name_.clear();
    return 0;
  }

 private:
  int dirFd_;
  std::string name_;
  UniqueFd fd_;
  int error_ = 0;
};

}  // namespace

int replaceFile(int dirFd, const std::string& name, const char* data, std::size_t size) {
  TempFile temp(dirFd);
  if (const int error = temp.error()) return error;
  if (const int error = temp.write(data, size)) return error;
  return temp.commit(name);
}

}  // namespace tagprobe
