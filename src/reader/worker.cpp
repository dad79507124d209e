#include "reader/worker.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <exception>
#include <new>
#include <vector>

#include "common/child_setup.h"
#include "common/diagnostics.h"
#include "common/fd_io.h"
#include "read/media_reader.h"
#include "reader/sandbox.h"
#include "wire/descriptor_passing.h"
#include "wire/path_request.h"
#include "wire/worker_record.h"

namespace tagprobe {

namespace {

// Where the channels are put: the first descriptors after the standard ones.
constexpr int kChannel = kWorkerChannel;
constexpr int kRequests = kWorkerChannel + 1;

void limitWorker() {
  // The worker must not outlive a supervisor that was killed.
  dieWithParent();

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

// A file to read: as the supervisor numbered it, with the descriptor it was
// handed.
struct Request {
  PathRequest sent;
  UniqueFd fd;
};

// The files the supervisor hands over, a packet of them at a time.
class Intake {
 public:
  // Waits for the next packet and adds its requests to QUEUE. False once the
  // supervisor has sent its last.
  bool receive(std::deque<Request>& queue) {
    if (ended_) return false;
    std::string packet;
    std::vector<UniqueFd> fds;
    bool cut = false;
    const ssize_t got = receivePacket(kRequests, packet, kMaxPacketBytes, fds, false, &cut);
    // No room here for the files handed over: none of them is to blame.
    if (got > 0 && cut) ::_exit(kWorkerOutOfDescriptors);
    if (got <= 0) {
      // The supervisor sends no packet too large; any error is its end too.
      ended_ = true;
      return false;
    }
    PathRequestReader reader;
    reader.append(packet.data(), packet.size());
    PathRequest request;
    std::size_t handed = 0;
    while (reader.next(request)) {
      // A descriptor missing from a packet not cut short is none the
      // supervisor sent: the read says so.
      UniqueFd fd = handed < fds.size() ? std::move(fds[handed]) : UniqueFd();
      ++handed;
      queue.push_back({std::move(request), std::move(fd)});
    }
    return true;
  }

 private:
  bool ended_ = false;
};

// What reading the file handed over as REQUEST gives, read as PLAN says; its
// descriptor stays open.
FileRead readHanded(const Request& request, ReadPlan plan) {
  if (!request.fd) {
    FileRead read;
    read.error = errorText(EMFILE);
    return read;
  }
  return readHandedFile(request.sent.path.c_str(), request.fd.get(),
                        static_cast<off_t>(request.sent.sizeWhenOpened), plan);
}

// Writes SIZE bytes at DATA to the channel; the supervisor gone, there is
// nobody to read for.
void writeOut(const char* data, std::size_t size) {
  if (writeAll(kChannel, data, size) != 0) ::_exit(1);
}

// A cover up to this size is copied after its record, so that the two go in
// one write; a larger one is written from where it lies.
constexpr std::size_t kCopiedCover = std::size_t{64} * 1024;

// Sends the record of FILE at once, in one write where its cover is
// small. A record is never held back while the next file is read: a read
// may wait on a share for as long as the budget, and while it does the
// supervisor must know which file the worker is on, to show it, to charge
// it the wait, and not to blame the file before it.
void send(FileId file, const FileRead& read) {
  bool coverFollows = false;
  std::string frame = encodeRecord(file, read, coverFollows);
  if (!coverFollows) {
    writeOut(frame.data(), frame.size());
    return;
  }
  const std::string& cover = read.info.mp4->cover;
  if (cover.size() <= kCopiedCover) {
    frame += cover;
    writeOut(frame.data(), frame.size());
    return;
  }
  writeOut(frame.data(), frame.size());
  writeOut(cover.data(), cover.size());
}

}  // namespace

void runWorker(int channel, int requests, ReadPlan plan) {
  limitWorker();
  keepOnlyDescriptors({channel, requests});
  // Last, once the worker has set up all it needs: from here on it can only
  // read the files it is handed and write to its channel.
  enterSandbox(SandboxRole::kWorker, kChannel);
  {
    Intake intake;
    std::deque<Request> queue;
    std::vector<UniqueFd> read;
    for (;;) {
      // The next packet is taken once this one is read: it has been waiting
      // in the socket since. The files read are closed only once it is
      // there: by then the supervisor has closed its own of most of them,
      // so that the last close, which frees the file, falls here and not in
      // the supervisor, which every file passes through.
      if (queue.empty()) {
        std::vector<UniqueFd> previous = std::move(read);
        read.clear();
        intake.receive(queue);
        closeAll(previous);
      }
      if (queue.empty()) break;
      Request request = std::move(queue.front());
      queue.pop_front();
      const FileRead fileRead = readHanded(request, plan);
      // Kept open until the packet's files are all read, to be closed
      // together.
      if (request.fd) read.push_back(std::move(request.fd));
      send(request.sent.file, fileRead);
      // The library keeps what a failed parse took: a fresh worker goes on.
      if (fileRead.outOfMemory) break;
    }
  }
  // A plain exit: this process wrote nothing through stdio before the fork,
  // so there is nothing to flush twice, and leak checkers get to run.
  std::exit(0);
}

}  // namespace tagprobe
