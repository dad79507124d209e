#include "worker.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <new>

#include "media_reader.h"
#include "output.h"
#include "read_ahead.h"
#include "sandbox.h"
#include "worker_record.h"

namespace tagprobe {

namespace {

// Where the channel is put: the first descriptor after the standard ones.
constexpr int kChannel = 3;

void limitWorker() {
  // The worker must not outlive a supervisor that was killed.
  const pid_t parent = ::getppid();
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(1);

  // A crash is expected and reported; a core file per hostile file is not.
  const rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
#ifndef TAGPROBE_SANITIZED
  // AddressSanitizer reserves terabytes of shadow memory up front.
  const rlimit memory{kWorkerMemoryLimit, kWorkerMemoryLimit};
  ::setrlimit(RLIMIT_AS, &memory);
#endif

  // An allocation that fails outside the library's parse ends the worker
  // quietly; the supervisor reports it, instead of the runtime's message.
  std::set_terminate([] {
    try {
      if (const std::exception_ptr current = std::current_exception()) {
        std::rethrow_exception(current);
      }
    } catch (const std::bad_alloc&) {
      ::_exit(kWorkerOutOfMemory);
    } catch (...) {
      // Any other escaped exception is a crash like any other.
      std::abort();
    }
    std::abort();
  });
}

// Leaves the worker with the channel as kChannel, the standard descriptors on
// /dev/null (standard error stays in sanitized builds, for the sanitizers'
// reports) and nothing else: no report, terminal or file the caller handed
// down is within reach.
void keepOnlyTheChannel(int channel) {
  if (channel != kChannel) {
    ::dup2(channel, kChannel);
    ::close(channel);
  }
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0) ::_exit(1);
  ::dup2(null, STDIN_FILENO);
  ::dup2(null, STDOUT_FILENO);
#ifndef TAGPROBE_SANITIZED
  ::dup2(null, STDERR_FILENO);
#endif
  if (null > kChannel) ::close(null);
  if (::syscall(SYS_close_range, kChannel + 1, ~0U, 0) != 0) {
    // Kernels before 5.9: one by one, up to the limit.
    rlimit limit = {};
    const long top = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                         ? static_cast<long>(limit.rlim_cur)
                         : 65536;
    for (long fd = kChannel + 1; fd < top; ++fd) ::close(static_cast<int>(fd));
  }
}

void send(std::uint32_t index, const FileRead& read) {
  bool coverFollows = false;
  const std::string frame = encodeRecord(index, read, coverFollows);
  // The supervisor gone, there is nobody to read for.
  if (writeAll(kChannel, frame.data(), frame.size()) != 0) ::_exit(1);
  if (coverFollows) {
    const std::string& cover = read.info.mp4->cover;
    if (writeAll(kChannel, cover.data(), cover.size()) != 0) ::_exit(1);
  }
}

}  // namespace

void runWorker(const char* const* paths, int first, int end, int channel) {
  limitWorker();
  keepOnlyTheChannel(channel);
  // Last, once the worker has set up all it needs: from here on it can only
  // read files and write to its channel.
  enterSandbox(SandboxRole::kWorker, kChannel);
  {
    ReadAhead ahead(paths, end);
    for (int i = first; i < end; ++i) {
      const FileRead read = readFile(paths[i], ahead.take(i));
      send(static_cast<std::uint32_t>(i), read);
      // The library keeps what a failed parse took: a fresh worker goes on.
      if (read.outOfMemory) break;
    }
  }
  // A plain exit: this process wrote nothing through stdio before the fork,
  // so there is nothing to flush twice, and leak checkers get to run.
  std::exit(0);
}

}  // namespace tagprobe
