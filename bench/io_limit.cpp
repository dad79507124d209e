// The I/O limit the tool is measured against: for every file named, an open,
// an fstat and a pread of its first and last 16 KiB, where a reader of tags
// looks first, on as many threads as the process has CPUs, and nothing else:
// no parsing, no output, no process per reader.
// Usage: io_limit FILE...
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "cpu_count.h"

namespace {

constexpr off_t kChunk = off_t{16} * 1024;

// Reads the start and the end of PATH; false when it cannot be opened or read.
bool touch(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[kChunk];
  struct stat st = {};
  bool good = ::fstat(fd, &st) == 0 && ::pread(fd, buffer, sizeof buffer, 0) >= 0;
  if (good && st.st_size > kChunk) {
    good = ::pread(fd, buffer, sizeof buffer, std::max<off_t>(kChunk, st.st_size - kChunk)) >= 0;
  }
  ::close(fd);
  return good;
}

}  // namespace

int main(int argc, char** argv) {
  std::atomic<int> next{1};
  std::atomic<bool> failed{false};
  const unsigned count = std::min(bench::cpuCount(), static_cast<unsigned>(std::max(argc - 1, 1)));
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < count; ++t) {
    threads.emplace_back([&] {
      for (int i = next++; i < argc; i = next++) {
        if (!touch(argv[i])) failed = true;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  return failed ? 1 : 0;
}
