#include "isolation/worker.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <exception>
#include <new>

#include "isolation/path_request.h"
#include "isolation/sandbox.h"
#include "isolation/worker_record.h"
#include "read/media_reader.h"
#include "read/read_ahead.h"
#include "write/output.h"

namespace tagprobe {

namespace {

// Where the channels are put: the first descriptors after the standard ones.
constexpr int kChannel = 3;
constexpr int kRequests = 4;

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

// Leaves the worker with the channels as kChannel and kRequests, the
// standard descriptors on /dev/null (standard error stays in sanitized
// builds, for the sanitizers' reports) and nothing else: no report, terminal
// or file the caller handed down is within reach.
void keepOnlyTheChannels(int channel, int requests) {
  // Out of the way of the numbers they are to take first.
  const int movedChannel = ::fcntl(channel, F_DUPFD_CLOEXEC, kRequests + 1);
  const int movedRequests = ::fcntl(requests, F_DUPFD_CLOEXEC, kRequests + 1);
  if (movedChannel < 0 || movedRequests < 0) ::_exit(1);
  ::dup2(movedChannel, kChannel);
  ::dup2(movedRequests, kRequests);
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0) ::_exit(1);
  ::dup2(null, STDIN_FILENO);
  ::dup2(null, STDOUT_FILENO);
#ifndef TAGPROBE_SANITIZED
  ::dup2(null, STDERR_FILENO);
#endif
  if (::syscall(SYS_close_range, kRequests + 1, ~0U, 0) != 0) {
    // Kernels before 5.9: one by one, up to the limit.
    rlimit limit = {};
    const long top = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                         ? static_cast<long>(limit.rlim_cur)
                         : 65536;
    for (long fd = kRequests + 1; fd < top; ++fd) ::close(static_cast<int>(fd));
  }
  // Requests are taken as they come, never waited for while there is work.
  ::fcntl(kRequests, F_SETFL, O_NONBLOCK);
}

// A file to read: as the supervisor numbered it, and in the order it came.
struct Request {
  PathRequest sent;
  int arrival;  // for the read-ahead, which numbers its files in order
};

// The paths the supervisor sends, as they arrive.
class Intake {
 public:
  // Adds to QUEUE (and to AHEAD) every request that has arrived; with WAIT,
  // waits for at least one first. False once the supervisor has sent its
  // last.
  bool receive(std::deque<Request>& queue, ReadAhead& ahead, bool wait) {
    if (ended_) return false;
    char chunk[16384];
    for (;;) {
      const ssize_t got = ::read(kRequests, chunk, sizeof chunk);
      if (got > 0) {
        reader_.append(chunk, static_cast<std::size_t>(got));
        PathRequest request;
        while (reader_.next(request)) {
          ahead.add(request.path);
          queue.push_back({std::move(request), arrivals_++});
        }
        wait = false;
        continue;
      }
      if (got == 0) {
        ended_ = true;
        return false;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN || !wait) return true;
      pollfd readable = {kRequests, POLLIN, 0};
      ::poll(&readable, 1, -1);
    }
  }

 private:
  PathRequestReader reader_;
  int arrivals_ = 0;
  bool ended_ = false;
};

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

void runWorker(int channel, int requests, ReadDepth depth) {
  limitWorker();
  keepOnlyTheChannels(channel, requests);
  // Last, once the worker has set up all it needs: from here on it can only
  // read files and write to its channel.
  enterSandbox(SandboxRole::kWorker, kChannel);
  {
    Intake intake;
    std::deque<Request> queue;
    ReadAhead ahead;
    for (;;) {
      // Enough paths ahead for the read-ahead, without a read per file.
      if (queue.size() <= ReadAhead::kWindow / 2) intake.receive(queue, ahead, queue.empty());
      if (queue.empty()) break;
      const Request request = std::move(queue.front());
      queue.pop_front();
      const FileRead read = readFile(request.sent.path.c_str(), ahead.take(request.arrival), depth);
      send(request.sent.index, read);
      // The library keeps what a failed parse took: a fresh worker goes on.
      if (read.outOfMemory) break;
    }
  }
  // A plain exit: this process wrote nothing through stdio before the fork,
  // so there is nothing to flush twice, and leak checkers get to run.
  std::exit(0);
}

}  // namespace tagprobe
