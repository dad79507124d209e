#include "supervision/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/auxv.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/child_setup.h"
#include "supervision/termination.h"

namespace tagprobe {

namespace {

// Helpers killed and not yet reaped: one stuck in an open on a dead share
// dies only when the share answers.
std::vector<pid_t>& unreaped() {
  static std::vector<pid_t> pids;
  return pids;
}

int pidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// The tool's own binary, and the environment its helpers start with.
struct OwnImage {
  UniqueFd fd;
  std::vector<std::string> environment;
};
OwnImage& ownImage() {
  static OwnImage image;
  return image;
}

// Whether SETTING (NAME=VALUE) is one a helper keeps: how the loader finds
// and preloads libraries, how the sanitizers report, and the settings of
// the test hooks. Anything else (the caller's secrets among it) stays here.
bool keptForHelpers(std::string_view setting) {
  const std::string_view name = setting.substr(0, setting.find('='));
  return name == "LD_PRELOAD" || name == "LD_LIBRARY_PATH" || name == "ASAN_OPTIONS" ||
         name == "UBSAN_OPTIONS" || name == "LSAN_OPTIONS" || name.rfind("TAGPROBE_TEST_", 0) == 0;
}

// A vector of C strings over STRINGS, ended by a null, made before fork():
// the child allocates nothing between fork() and exec.
std::vector<char*> pointersTo(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (std::string& one : strings) pointers.push_back(one.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

bool holdOwnImage(const char* path) {
  OwnImage& image = ownImage();
  image.fd = UniqueFd(::open(path, O_RDONLY | O_CLOEXEC));
  // Without /proc, the name this process was started by, which still names
  // it at the start of the run.
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the auxiliary vector holds it so.
  const auto* started = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
  if (!image.fd && started && std::string_view(path) == "/proc/self/exe") {
    image.fd = UniqueFd(::open(started, O_RDONLY | O_CLOEXEC));
  }
  image.environment.clear();
  for (char** entry = environ; *entry; ++entry) {
    if (keptForHelpers(*entry)) image.environment.emplace_back(*entry);
  }
  return static_cast<bool>(image.fd);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::move(other.pidfd_)),
      forkedHere_(std::exchange(other.forkedHere_, false)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    end();
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::move(other.pidfd_);
    forkedHere_ = std::exchange(other.forkedHere_, false);
  }
  return *this;
}

bool ChildProcess::startHelper(UniqueFd& channel, const HelperCall& call) {
  end();
  OwnImage& image = ownImage();
  if (!image.fd) {
    errno = ENOENT;
    return false;
  }
  std::vector<std::string> arguments = helperArguments(call);
  const std::vector<char*> argv = pointersTo(arguments);
  std::vector<std::string> environment = image.environment;
  const std::vector<char*> envp = pointersTo(environment);
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return false;
  UniqueFd ours(ends[0]);
  UniqueFd theirs(ends[1]);
  // No terminating signal may fall between fork() and the child's own
  // dispositions.
  const TerminationBlock blocked;
  const pid_t pid = ::fork();
  if (pid == 0) {
    forwardToNone();
    defaultTerminationSignals();
    blocked.unblock();
    ours.reset();
    dieWithParent();
    // The channel at 3, the binary at 4 until the exec, which closes it.
    keepOnlyDescriptors({theirs.get(), image.fd.get()});
    ::fcntl(STDERR_FILENO + 2, F_SETFD, FD_CLOEXEC);
    ::fexecve(STDERR_FILENO + 2, argv.data(), envp.data());
    ::_exit(127);
  }
  if (pid < 0) return false;
  pid_ = pid;
  forkedHere_ = true;
  pidfd_ = UniqueFd(pidfdOpen(pid));
  channel = std::move(ours);
  return true;
}

bool ChildProcess::signal(int sig) const {
  if (pid_ <= 0) return false;
  if (pidfd_ && ::syscall(SYS_pidfd_send_signal, pidfd_.get(), sig, nullptr, 0) == 0) return true;
  // ESRCH through a pidfd: it has ended already.
  if (pidfd_ && errno != ENOSYS) return false;
  return ::kill(pid_, sig) == 0;
}

std::optional<int> ChildProcess::reapIfEnded() {
  if (pid_ <= 0 || !forkedHere_) return std::nullopt;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) != pid_) return std::nullopt;
  pid_ = -1;
  pidfd_.reset();
  return status;
}

void ChildProcess::end(bool wait) {
  if (pid_ <= 0) return;
  signal(SIGKILL);
  const pid_t pid = std::exchange(pid_, -1);
  pidfd_.reset();
  if (!std::exchange(forkedHere_, false)) return;
  if (wait) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return;
  }
  if (::waitpid(pid, nullptr, WNOHANG) != pid) unreaped().push_back(pid);
}

void ChildProcess::forget() {
  pid_ = -1;
  pidfd_.reset();
  forkedHere_ = false;
}

void reapEnded() {
  std::vector<pid_t>& pids = unreaped();
  pids.erase(std::remove_if(pids.begin(), pids.end(),
                            [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; }),
             pids.end());
}

void adoptOrphans() { ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0); }

void reapLater(pid_t pid) {
  if (pid > 0) unreaped().push_back(pid);
}

}  // namespace tagprobe
