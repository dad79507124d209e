#include "helpers/zygote.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include "common/child_setup.h"
#include "common/run_config.h"
#include "read/media_reader.h"
#include "reader/sandbox.h"
#include "reader/worker.h"
#include "stream/av_library.h"
#include "wire/descriptor_passing.h"
#include "wire/zygote_messages.h"

namespace tagprobe {

namespace {

int pidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

class ZygoteRun {
 public:
  ZygoteRun(int channel, ReadPlan plan, bool oneFile)
      : channel_(channel), plan_(plan), oneFile_(oneFile), startingLimit_(openFileLimit()) {}

  [[noreturn]] void run() {
    for (;;) {
      std::vector<pollfd> ready = {{channel_, POLLIN, 0}};
      std::vector<pid_t> owner = {0};
      bool blind = false;  // some child has no pidfd to say it ended
      for (const auto& [pid, pidfd] : children_) {
        if (!pidfd) {
          blind = true;
          continue;
        }
        ready.push_back({pidfd.get(), POLLIN, 0});
        owner.push_back(pid);
      }
      // Without pidfds (kernels before 5.3) the ends are looked for often.
      ::poll(ready.data(), ready.size(), blind ? 10 : -1);
      if (ready[0].revents != 0) takeRequests();
      // Only the children whose pidfd says they ended are asked, unless some
      // have none.
      for (std::size_t k = 1; k < ready.size(); ++k) {
        if (ready[k].revents != 0) reap(children_.find(owner[k]));
      }
      if (blind) {
        for (auto at = children_.begin(); at != children_.end();) at = reap(at);
      }
    }
  }

 private:
  void takeRequests() {
    std::string packet;
    std::vector<UniqueFd> none;
    const ssize_t got = receivePacket(channel_, packet, kMaxPacketBytes, none);
    if (got < 0 && errno == EAGAIN) return;
    // The supervisor is gone: so are the workers, by their death signal.
    if (got <= 0) ::_exit(0);
    // The supervisor sends no other; a request it did not send is none.
    const std::optional<ZygoteRequest> request = decodeZygoteRequest(packet);
    if (!request) return;
    for (std::uint32_t k = 0; k < request->forks; ++k) spawn();
  }

  void spawn() {
    // A reader has this process's limit on open files: one lowered since it
    // started (by prlimit) may leave a reader no room for the files it is
    // handed. It forks none then, and is replaced by one with room.
    if (openFileLimit() < startingLimit_) {
      failedToFork(EMFILE);
      return;
    }
    int records[2];
    int requests[2];
    if (::pipe2(records, O_CLOEXEC) != 0) {
      failedToFork(errno);
      return;
    }
    UniqueFd recordsIn(records[0]);
    UniqueFd recordsOut(records[1]);
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, requests) != 0) {
      failedToFork(errno);
      return;
    }
    UniqueFd requestsOut(requests[0]);
    UniqueFd requestsIn(requests[1]);
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (oneFile_) stayOnThisCpu();
      runWorker(recordsOut.release(), requestsIn.release(), plan_);
    }
    if (pid < 0) {
      failedToFork(errno);
      return;
    }
    recordsOut.reset();
    requestsIn.reset();
    UniqueFd watched(pidfdOpen(pid));
    const UniqueFd handed(watched ? ::fcntl(watched.get(), F_DUPFD_CLOEXEC, 0) : -1);
    std::vector<int> fds = {recordsIn.get(), requestsOut.get()};
    if (handed) fds.push_back(handed.get());
    if (!sendWaiting(channel_, encodeZygoteNews({ZygoteNews::Kind::kForked, pid, 0}), fds)) {
      if (errno != ETOOMANYREFS) ::_exit(0);
      // This user's processes have more descriptors in flight than this
      // one may have open, and the kernel passes none for it until they
      // are taken, which nothing tells: waiting here, it would answer
      // nothing and be taken for stuck. The reader goes unused, and its
      // fork is one that failed, asked for again after a pause.
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      failedToFork(ETOOMANYREFS);
      return;
    }
    children_.emplace(pid, std::move(watched));
  }

  void failedToFork(int error) { sendOrEnd({ZygoteNews::Kind::kForkFailed, 0, error}); }

  void sendOrEnd(const ZygoteNews& news, const std::vector<int>& fds = {}) {
    if (!sendWaiting(channel_, encodeZygoteNews(news), fds)) ::_exit(0);
  }

  // Passes on the end of the worker AT if it has ended, and forgets it then.
  // Where to go on from.
  std::map<pid_t, UniqueFd>::iterator reap(std::map<pid_t, UniqueFd>::iterator at) {
    if (at == children_.end()) return at;
    int status = 0;
    if (::waitpid(at->first, &status, WNOHANG) != at->first) return std::next(at);
    sendOrEnd({ZygoteNews::Kind::kEnded, at->first, status});
    return children_.erase(at);
  }

  static rlim_t openFileLimit() {
    rlimit limit = {};
    return ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : RLIM_INFINITY;
  }

  int channel_;
  ReadPlan plan_;
  bool oneFile_;
  rlim_t startingLimit_;
  std::map<pid_t, UniqueFd> children_;  // with their pidfds, where there are
};

}  // namespace

void runZygote(int channel, ReadPlan plan, bool oneFile) {
  ::fcntl(channel, F_SETFL, O_NONBLOCK);
  prepareSandbox(kWorkerChannel);
  warmUpLibrary();
  // FFmpeg's libraries, for readers that check streams: loaded here, where
  // their files can still be opened, so that every reader is forked with
  // them.
  if (plan.check != CheckLevel::kNone) loadAvLibrary();
  // Its readers see no path at all, where the kernel lets: they are handed
  // every file they read, and need none.
  enterEmptyRoot();
  ZygoteRun(channel, plan, oneFile).run();
}

}  // namespace tagprobe
