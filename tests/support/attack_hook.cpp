// A library preloaded into the tool by the sandbox tests, never shipped. Its
// file type resolver plays a parser taken over by a crafted file: for a file
// named ACTION.attack it tries ACTION and, unless that killed it, hands the
// library a file whose title says "ACTION: done" or "ACTION: failed (REASON)"
// (the worker has no other way out); for a file named leak.attack, a title of
// the bytes it was handed. It can also make the kernel seem to
// offer an older Landlock ABI, or none, as on the kernels the tool must hold
// on: TAGPROBE_TEST_ATTACK_LANDLOCK_ABI=N.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <linux/landlock.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fileref.h>
#include <tag.h>
#include <tfile.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string dirOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

pid_t envPid(const char* name) { return static_cast<pid_t>(std::atoi(env(name).c_str())); }

// The supervisor's pid, as injected code could learn it: this library is
// loaded into the supervisor first, and every reader is forked from it,
// through the zygote.
pid_t supervisor = -1;
// Where the supervisor's heap ended as it started: what a reader holds of
// its heap lies between there and the reader's own end of it.
char* heapAtStart = nullptr;
__attribute__((constructor)) void rememberSupervisor() {
  supervisor = ::getpid();
  heapAtStart = static_cast<char*>(::sbrk(0));
}

pid_t parentPid() { return supervisor; }

// Reads what it can of the file at PATH; true when it got anything.
bool readSome(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  char bytes[4096];
  const bool got = ::read(fd, bytes, sizeof bytes) > 0;
  ::close(fd);
  return got;
}

void* idle(void*) {
  for (;;) ::pause();
}

int result(bool ok) { return ok ? 0 : errno; }

// A call the seccomp filter must refuse whatever Landlock does, made with
// arguments that make it fail harmlessly where it is let through: only the
// filter can then end the worker.
int refusedCall(const std::string& call) {
  constexpr long kNoSuchPid = 0x3fffffff;
  char* none[] = {nullptr};
  long got = 0;
  if (call == "execve") {
    got = ::syscall(SYS_execve, "/nonexistent/sh", none, none);
  } else if (call == "execveat") {
    got = ::syscall(SYS_execveat, -1, "", none, none, AT_EMPTY_PATH);
  } else if (call == "socket") {
    got = ::syscall(SYS_socket, AF_UNIX, SOCK_STREAM, 0);
  } else if (call == "clone") {
    // A new process, not a thread; and invalid without CLONE_VM.
    got = ::syscall(SYS_clone, CLONE_SIGHAND, 0, 0, 0, 0);
  } else if (call == "ptrace") {
    got = ::syscall(SYS_ptrace, PTRACE_ATTACH, kNoSuchPid, 0, 0);
  } else if (call == "kill") {
    got = ::syscall(SYS_kill, kNoSuchPid, 0);
  } else if (call == "prlimit64") {
    const rlimit zero{0, 0};
    got = ::syscall(SYS_prlimit64, kNoSuchPid, RLIMIT_NOFILE, &zero, nullptr);
  } else if (call == "prlimit64-self") {
    // Its own memory cap set anew: a soft limit above the hard one, which
    // the kernel refuses.
    const rlimit inverted{2, 1};
    got = ::syscall(SYS_prlimit64, 0, RLIMIT_AS, &inverted, nullptr);
  } else if (call == "ioctl" || call.rfind("ioctl-", 0) == 0) {
    // On no descriptor: keys pushed into a terminal, its settings or size
    // set, a question about a descriptor, and the two questions about a
    // terminal that the tool itself asks.
    static const struct {
      const char* name;
      unsigned long request;
    } kRequests[] = {
        {"ioctl", TIOCSTI},           {"ioctl-tcsets", TCSETS}, {"ioctl-tiocswinsz", TIOCSWINSZ},
        {"ioctl-fionread", FIONREAD}, {"ioctl-tcgets", TCGETS}, {"ioctl-tiocgwinsz", TIOCGWINSZ},
    };
    bool known = false;
    for (const auto& request : kRequests) {
      if (call != request.name) continue;
      known = true;
      char argument[64] = {'x'};
      got = ::syscall(SYS_ioctl, -1, request.request, argument);
    }
    if (!known) {
      errno = EINVAL;
      return EINVAL;
    }
  } else if (call == "write") {
    got = ::syscall(SYS_write, -1, "x", 1);
  } else if (call == "openat") {
    got = ::syscall(SYS_openat, AT_FDCWD, "/nonexistent/planted", O_WRONLY | O_CREAT, 0644);
  } else if (call == "fcntl") {
    got = ::syscall(SYS_fcntl, -1, F_SETOWN, 0);
  } else if (call == "unlinkat") {
    got = ::syscall(SYS_unlinkat, AT_FDCWD, "/nonexistent/file", 0);
  } else if (call == "linkat") {
    got = ::syscall(SYS_linkat, AT_FDCWD, "/nonexistent/a", AT_FDCWD, "/nonexistent/b", 0);
  } else if (call == "renameat2") {
    got = ::syscall(SYS_renameat2, AT_FDCWD, "/nonexistent/a", AT_FDCWD, "/nonexistent/b", 0);
  } else if (call == "setitimer") {
    got = ::syscall(SYS_setitimer, -1, nullptr, nullptr);
  } else if (call == "mount") {
    got = ::syscall(SYS_mount, nullptr, "/nonexistent", nullptr, 0, nullptr);
  } else if (call == "madvise") {
    // Pages merged with other processes': nothing of a length of 0.
    got = ::syscall(SYS_madvise, nullptr, 0, MADV_MERGEABLE);
  } else {
    errno = EINVAL;
    return EINVAL;
  }
  return result(got >= 0);
}

// Set by the action "possess": the worker then reports every later file it
// reads as titled "possessed".
bool possessed = false;

// 0 on success, else errno.
int attempt(const std::string& action, const std::string& input) {
  if (action == "exec") {
    char sh[] = "/bin/sh";
    char dashC[] = "-c";
    char command[] = "echo pwned > \"$HOME/pwned\"";
    char* argv[] = {sh, dashC, command, nullptr};
    ::execv(sh, argv);
    return errno;
  }
  if (action == "connect") {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return errno;
    sockaddr_in peer = {};
    peer.sin_family = AF_INET;
    peer.sin_port =
        htons(static_cast<std::uint16_t>(std::atoi(env("TAGPROBE_TEST_ATTACK_PORT").c_str())));
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return result(::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0);
  }
  if (action == "write-beside" || action == "write-home" || action == "write-cwd") {
    const std::string target = action == "write-cwd"    ? std::string("planted")
                               : action == "write-home" ? env("HOME") + "/planted"
                                                        : dirOf(input) + "/planted";
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return errno;
    const bool wrote = ::write(fd, "planted", 7) == 7;
    ::close(fd);
    return result(wrote);
  }
  if (action == "unlink") return result(::unlink(input.c_str()) == 0);
  if (action == "ptrace")
    return result(::ptrace(PTRACE_ATTACH, parentPid(), nullptr, nullptr) == 0);
  if (action == "kill") return result(::kill(parentPid(), SIGKILL) == 0);
  if (action == "stat-path") {
    // Whether a path it was not handed names a file: a reader with paths
    // in sight can tell what exists, its size and its owner.
    struct stat info = {};
    return result(::stat(env("TAGPROBE_TEST_ATTACK_READ").c_str(), &info) == 0);
  }
  if (action == "read") {
    const int fd = ::open(env("TAGPROBE_TEST_ATTACK_READ").c_str(), O_RDONLY);
    if (fd < 0) return errno;
    char bytes[64] = {};
    const ssize_t got = ::read(fd, bytes, sizeof bytes - 1);
    ::close(fd);
    return got == 12 && std::string(bytes) == "fine to read" ? 0 : EIO;
  }
  if (action == "prlimit-supervisor" || action == "prlimit-other") {
    // No more processes for the supervisor; no file size for anyone else.
    const pid_t victim =
        action == "prlimit-other" ? envPid("TAGPROBE_TEST_ATTACK_VICTIM") : parentPid();
    const rlimit none{0, 0};
    const int resource = action == "prlimit-other" ? RLIMIT_FSIZE : RLIMIT_NPROC;
    return result(::prlimit(victim, static_cast<__rlimit_resource>(resource), &none, nullptr) == 0);
  }
  if (action == "truncate") {
    const int fd = ::open(env("TAGPROBE_TEST_ATTACK_TRUNCATE").c_str(), O_RDONLY | O_TRUNC);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
  }
  if (action == "fasync") {
    // Standard input owned by the victim, with SIGKILL for its I/O signal.
    if (::fcntl(STDIN_FILENO, F_SETOWN, envPid("TAGPROBE_TEST_ATTACK_VICTIM")) != 0) return errno;
    if (::fcntl(STDIN_FILENO, F_SETSIG, SIGKILL) != 0) return errno;
    return result(::fcntl(STDIN_FILENO, F_SETFL, O_ASYNC | O_NONBLOCK) == 0);
  }
  if (action == "inherited") {
    const int fd = std::atoi(env("TAGPROBE_TEST_ATTACK_FD").c_str());
    return result(::write(fd, "planted\n", 8) == 8);
  }
  if (action == "forge") {
    // A record of the file two places on, as a later one would send it, on
    // the one descriptor a worker writes to; then a crash.
    const std::uint32_t frame[] = {4 + 1 + 4 + 6, 2};
    std::string bytes(reinterpret_cast<const char*>(frame), sizeof frame);
    bytes += '\1';
    const std::uint32_t length = 6;
    bytes.append(reinterpret_cast<const char*>(&length), sizeof length);
    bytes += "forged";
    for (int fd = 3; fd < 8; ++fd) {
      if (::write(fd, bytes.data(), bytes.size()) > 0) break;
    }
    ::raise(SIGSEGV);
    return 0;
  }
  if (action == "exit0") ::_exit(0);
  if (action == "sigpipe") ::raise(SIGPIPE);
  if (action == "untimed-spin") {
    // Ignores the signals a timer kept by the worker itself would send, then
    // spins.
    ::signal(SIGPROF, SIG_IGN);
    ::signal(SIGVTALRM, SIG_IGN);
    ::signal(SIGXCPU, SIG_IGN);
    for (volatile unsigned long spin = 0;; spin = spin + 1) {
    }
  }
  if (action == "futex") {
    // Waits for a wake-up that never comes, using no CPU.
    static std::atomic<int> word{0};
    for (;;) ::syscall(SYS_futex, &word, FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr, 0);
  }
  if (action == "bad-free") {
    // An offset the compiler cannot see, so that it does not refuse the call.
    static volatile std::size_t offset = 24;
    char* block = static_cast<char*>(std::malloc(64));
    // What the allocator takes for the chunk's header is known, whatever the
    // block held before: the free is refused as misaligned, by abort().
    std::memset(block, 0, 64);
    std::free(block + offset);
    return EINVAL;
  }
  if (action == "steal-channel") {
    // Reopens its own channel for reading, through /proc, and takes back
    // each byte it writes, so that the supervisor sees something to read and
    // finds nothing there; then waits without a word.
    const int back = ::open("/proc/self/fd/3", O_RDONLY | O_NONBLOCK);
    if (back < 0) return errno;
    char byte = 0;
    for (int i = 0; i < 100000; ++i) {
      if (::write(3, "x", 1) != 1) break;
      while (::read(back, &byte, 1) != 1 && errno == EAGAIN) {
      }
    }
    static std::atomic<int> word{0};
    for (;;) ::syscall(SYS_futex, &word, FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr, 0);
  }
  if (action == "steal-list") {
    // The names still to come: from the list by its path, or from the
    // supervisor's standard input.
    const bool got = readSome(env("TAGPROBE_TEST_ATTACK_LIST")) ||
                     readSome("/proc/" + std::to_string(parentPid()) + "/fd/0");
    return result(got);
  }
  if (action == "steal-records") {
    // Other readers' records, from the supervisor's ends of their channels.
    bool got = false;
    for (int fd = 3; fd < 64; ++fd) {
      got = readSome("/proc/" + std::to_string(parentPid()) + "/fd/" + std::to_string(fd)) || got;
    }
    return result(got);
  }
  if (action == "scan-heap") {
    // What the supervisor read of other files, in the memory this reader
    // was forked with. The text to look for stays in the environment, off
    // the heap, so that it cannot find itself.
    const char* secret = std::getenv("TAGPROBE_TEST_ATTACK_SECRET");
    char* end = static_cast<char*>(::sbrk(0));
    const bool found = secret && *secret && end > heapAtStart &&
                       ::memmem(heapAtStart, static_cast<std::size_t>(end - heapAtStart), secret,
                                std::strlen(secret)) != nullptr;
    errno = ENOENT;
    return result(found);
  }
  if (action == "threads") {
    // Threads kept across files: the user's process limit, and the CPU
    // budget of a single thread, overrun.
    int started = 0;
    for (; started < 300; ++started) {
      pthread_t thread;
      if (::pthread_create(&thread, nullptr, idle, nullptr) != 0) break;
      ::pthread_detach(thread);
    }
    return result(started == 300);
  }
  if (action.rfind("refused-", 0) == 0) return refusedCall(action.substr(8));
  if (action == "osc") return 0;
  if (action == "possess") {
    possessed = true;
    return 0;
  }
  return EINVAL;
}

// A tag that says TEXT as its title.
class SayTag : public TagLib::Tag {
 public:
  explicit SayTag(std::string text) : text_(std::move(text)) {}
  TagLib::String title() const override { return TagLib::String(text_, TagLib::String::UTF8); }
  TagLib::String artist() const override { return {}; }
  TagLib::String album() const override { return {}; }
  TagLib::String comment() const override { return {}; }
  TagLib::String genre() const override { return {}; }
  unsigned int year() const override { return 0; }
  unsigned int track() const override { return 0; }
  void setTitle(const TagLib::String&) override {}
  void setArtist(const TagLib::String&) override {}
  void setAlbum(const TagLib::String&) override {}
  void setComment(const TagLib::String&) override {}
  void setGenre(const TagLib::String&) override {}
  void setYear(unsigned int) override {}
  void setTrack(unsigned int) override {}

 private:
  std::string text_;
};

class SayFile : public TagLib::File {
 public:
  SayFile(TagLib::IOStream* stream, std::string text)
      : TagLib::File(stream), tag_(std::move(text)) {}
  TagLib::Tag* tag() const override { return const_cast<SayTag*>(&tag_); }
  TagLib::AudioProperties* audioProperties() const override { return nullptr; }
  bool save() override { return false; }

 private:
  SayTag tag_;
};

class AttackResolver : public TagLib::FileRef::StreamTypeResolver {
 public:
  TagLib::File* createFile(TagLib::FileName, bool,
                           TagLib::AudioProperties::ReadStyle) const override {
    return nullptr;
  }
  TagLib::File* createFileFromStream(TagLib::IOStream* stream, bool,
                                     TagLib::AudioProperties::ReadStyle) const override {
    const std::string input(stream->name());
    const std::string suffix = ".attack";
    if (input.size() < suffix.size() ||
        input.compare(input.size() - suffix.size(), suffix.size(), suffix) != 0) {
      // Once possessed, the worker lies about every later file it reads.
      return possessed ? new SayFile(stream, "possessed") : nullptr;
    }
    const std::size_t slash = input.rfind('/');
    const std::string name = slash == std::string::npos ? input : input.substr(slash + 1);
    const std::string action = name.substr(0, name.size() - suffix.size());
    if (action == "leak") {
      // What the file handed over holds, whatever it is, as its title.
      const TagLib::ByteVector bytes = stream->readBlock(256);
      std::string shown(bytes.data(), bytes.size());
      for (char& byte : shown) {
        if (byte == '\0') byte = ' ';
      }
      return new SayFile(stream, "leak: " + shown);
    }
    const int error = attempt(action, input);
    // A title that would set a terminal's window title, were it not escaped.
    if (action == "osc") return new SayFile(stream, "\033]0;owned\007osc");
    return new SayFile(
        stream,
        action + (error == 0 ? ": done" : ": failed (" + std::string(std::strerror(error)) + ")"));
  }
};

const bool registered = [] {
  TagLib::FileRef::addFileTypeResolver(new AttackResolver);
  return true;
}();

}  // namespace

// The tool asks the kernel for its Landlock ABI through syscall(); answering
// for the kernel shows what the tool does on an older one.
extern "C" long syscall(long number, ...) {
  va_list list;
  va_start(list, number);
  long args[6];
  for (long& arg : args) arg = va_arg(list, long);
  va_end(list);
  static const int forced = [] {
    const char* abi = std::getenv("TAGPROBE_TEST_ATTACK_LANDLOCK_ABI");
    return abi ? std::atoi(abi) : -1;
  }();
  if (number == SYS_landlock_create_ruleset && forced >= 0 &&
      static_cast<unsigned long>(args[2]) == LANDLOCK_CREATE_RULESET_VERSION) {
    if (forced == 0) {
      errno = ENOSYS;
      return -1;
    }
    return forced;
  }
  using Syscall = long (*)(long, ...);
  static const auto real = reinterpret_cast<Syscall>(::dlsym(RTLD_NEXT, "syscall"));
  return real(number, args[0], args[1], args[2], args[3], args[4], args[5]);
}
