#include "local/local_reader.h"

#include <poll.h>
#include <sys/resource.h>

#include <algorithm>

#include "common/image_bounds.h"
#include "inputs/folder_listing.h"
#include "inputs/input_file.h"
#include "read/media_reader.h"
#include "reader/sandbox.h"
#include "reader/worker.h"
#include "stream/av_library.h"

namespace tagprobe {

FileReader::Capacity LocalReader::capacity() const {
  // As many ahead as the read-ahead opens, and the one being read.
  const std::size_t window = static_cast<std::size_t>(ReadAhead::kWindow) + 1;
  return {queue_.size() < window ? window - queue_.size() : 0, window, true};
}

void LocalReader::give(FileToRead file) {
  // A file held open here already is not opened ahead (nor by its path).
  ahead_.add(file.handed >= 0 ? std::string() : file.path);
  queue_.push_back({std::move(file), arrivals_++});
}

std::vector<FileToRead> LocalReader::takeBack() {
  std::vector<FileToRead> held;
  held.reserve(queue_.size());
  for (Queued& queued : queue_) held.push_back(std::move(queued.file));
  queue_.clear();
  return held;
}

bool LocalReader::inProgress(FileId file) const {
  return !queue_.empty() && queue_.front().file.file == file;
}

void LocalReader::lookUp(std::vector<std::string> paths, Nanoseconds /*by*/) {
  LookedUpPaths found;
  for (const std::string& path : paths) {
    for (const auto& id : filesNamedBy(path.c_str())) found.ids.push_back(id);
  }
  lookedUp_ = std::move(found);
}

void LocalReader::list(ListRequest request) {
  listFolder(request, [this](ListingPiece&& piece) { listed_.push_back(std::move(piece)); });
}

// Reading in order, one at a time, it has nothing read ahead to hold back.
void LocalReader::wait(const WaitFor& until, ReaderNews& news) {
  if (lookedUp_ || !listed_.empty()) {
    news.lookedUp = std::move(lookedUp_);
    lookedUp_.reset();
    for (ListingPiece& piece : listed_) news.listed.push_back(std::move(piece));
    listed_.clear();
    return;
  }
  if (queue_.empty()) {
    if (until.list >= 0) {
      pollfd readable = {until.list, POLLIN, 0};
      ::poll(&readable, 1, -1);
    }
    return;
  }
  Queued queued = std::move(queue_.front());
  queue_.pop_front();
  FileDone file;
  file.file = queued.file.file;
  if (outOfMemory_ > kMemoryRaises) {
    file.read.error = kNoMemoryLeft;
  } else {
    OpenedFile opened = ahead_.take(queued.arrival);
    if (queued.file.handed >= 0) opened = openHanded(queued.file.handed, file.read.error);
    const std::string& beneath = queued.file.beneath;
    // A file a walk found is read only where the walk found it, as the
    // opener opens it.
    if (queued.file.handed >= 0 && !opened.fd) {
      // FILE.READ.ERROR says why: never opened by its path instead.
    } else if (!beneath.empty() && opened.fd &&
               !isBeneath(canonicalPathOf(opened.fd.get()), beneath)) {
      file.read.error = "it leads out of the folder walked";
    } else if (!beneath.empty() && !opened.fd) {
      opened = openInputBeneath(queued.file.path.c_str(), beneath, file.read.error);
      if (opened.fd) file.read = readFile(queued.file.path.c_str(), std::move(opened), plan_);
    } else {
      file.read = readFile(queued.file.path.c_str(), std::move(opened), plan_);
    }
    refuseImagesLargerThanFile(file.read);
  }
  // The library may keep what a failed parse took, and here no fresh process
  // gives it back: the next files get a cap of their own above it, a few
  // times, and then are not read at all.
  if (file.read.outOfMemory && ++outOfMemory_ <= kMemoryRaises) raiseMemoryCap();
  news.done.push_back(std::move(file));
}

const char LocalReader::kNoMemoryLeft[] =
    "not read: the files before it left this process out of memory";

void LocalReader::raiseMemoryCap() {
#ifndef TAGPROBE_SANITIZED
  rlimit memory = {};
  if (::getrlimit(RLIMIT_AS, &memory) != 0 || memory.rlim_cur == RLIM_INFINITY) return;
  const rlim_t raised = memory.rlim_cur + kWorkerMemoryLimit;
  memory.rlim_cur = memory.rlim_max == RLIM_INFINITY ? raised : std::min(raised, memory.rlim_max);
  ::setrlimit(RLIMIT_AS, &memory);
#endif
}

std::unique_ptr<FileReader> localReader(const RunConfig& config) {
#ifndef TAGPROBE_SANITIZED
  // The memory cap a worker has: a file that makes the library ask for more
  // fails with "out of memory", and the run goes on. Raised only as
  // raiseMemoryCap() says, after such a file.
  rlimit memory = {};
  if (::getrlimit(RLIMIT_AS, &memory) == 0 &&
      (memory.rlim_cur == RLIM_INFINITY || memory.rlim_cur > kWorkerMemoryLimit)) {
    memory.rlim_cur = kWorkerMemoryLimit;
    ::setrlimit(RLIMIT_AS, &memory);
  }
#endif
  // FFmpeg's libraries, for a run that checks streams, while their files
  // can still be opened.
  if (config.check != CheckLevel::kNone) loadAvLibrary();
  enterSandbox(SandboxRole::kAlone);
  return std::make_unique<LocalReader>(config);
}

}  // namespace tagprobe
