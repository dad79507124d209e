// A library preloaded into the tool by the I/O fault tests, never shipped. It
// plays a disk or a share that fails for chosen files, named by a part of
// their path in the environment:
// - TAGPROBE_TEST_FAULT_STALL_OPEN: opening never returns;
// - TAGPROBE_TEST_FAULT_STALL_READ: reading never returns;
// - TAGPROBE_TEST_FAULT_EIO: reading fails with EIO;
// - TAGPROBE_TEST_FAULT_SLOW_READ: each read waits 400 ms first;
// - TAGPROBE_TEST_FAULT_WAIT_READ=PART:MS[,PART:MS...]: each read of a file
//   whose path holds PART waits MS milliseconds first, for exact figures;
// - TAGPROBE_TEST_FAULT_WAIT_OPEN=PART:MS[,PART:MS...]: likewise, opening it;
// - TAGPROBE_TEST_FAULT_NO_OPEN: opening it crashes the process, for files that
//   must never be opened at all (a handle of O_PATH, which opens nothing, is
//   let through);
// - TAGPROBE_TEST_FAULT_SWAP_AT_OPEN: its first open opens and closes it once (an
//   inotify watch sees that), then waits until the path names another file,
//   and opens that: the test swaps it between the tool's stat() and open();
// - TAGPROBE_TEST_FAULT_STALL_LINK: linking or renaming a file in under this name
//   waits until the file TAGPROBE_TEST_FAULT_RELEASE exists, so that the test can
//   look before the name is there;
// - TAGPROBE_TEST_FAULT_CLOSE_EIO: closing a descriptor opened for writing under a
//   path with this in it, or an unnamed file (O_TMPFILE) linked in under such
//   a name, really closes it and then fails with EIO, as NFS reports a
//   write-back that failed.
// - TAGPROBE_TEST_FAULT_NO_THREADS: a process of the tool's with this role (the
//   part of its first argument after "tagprobe: ", "opener" say) can start no
//   thread, as under a small limit on processes;
// - TAGPROBE_TEST_FAULT_NO_FORKS: likewise, it can fork no process.
// The waits use futex(), which the worker's sandbox allows.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool matches(const char* path, const char* variable) {
  const char* part = std::getenv(variable);
  return path && part && *part && std::strstr(path, part) != nullptr;
}

// Waits for MILLISECONDS, or forever when negative.
void wait(long milliseconds) {
  static std::atomic<int> never{0};
  timespec span{milliseconds / 1000, (milliseconds % 1000) * 1000000};
  do {
    ::syscall(SYS_futex, &never, FUTEX_WAIT_PRIVATE, 0, milliseconds < 0 ? nullptr : &span, nullptr,
              0);
  } while (milliseconds < 0);
}

// The milliseconds that the list of PART:MS entries in VARIABLE gives the
// first PART in PATH, or -1 when it gives none.
long waitOf(const char* path, const char* variable) {
  const char* list = std::getenv(variable);
  if (!path || !list) return -1;
  while (*list) {
    const char* colon = std::strchr(list, ':');
    if (!colon) return -1;
    char* end = nullptr;
    const long ms = std::strtol(colon + 1, &end, 10);
    char part[256] = {};
    std::memcpy(part, list, std::min<std::size_t>(static_cast<std::size_t>(colon - list), 255));
    if (*part && std::strstr(path, part) != nullptr) return ms;
    list = *end == ',' ? end + 1 : end;
  }
  return -1;
}

// Descriptors of files to fail reads on, by kind; a slow one waits its
// milliseconds (WAITS) before each read.
enum Kind : int { kNone = 0, kStall, kError, kSlow };
std::atomic<int> kinds[1024];
std::atomic<long> waits[1024];

// The files to fail reads on, by device and inode, shared by every process
// of the tool: the process that opens a file is not the one that reads it,
// and the helpers are fresh execs, which inherit no mapping: the first
// process makes the marks a memory file, names it in the environment, which
// the helpers keep, and each opens it at its start, before any sandbox.
struct Marked {
  std::atomic<std::uint64_t> device;
  std::atomic<std::uint64_t> inode;
  std::atomic<int> kind;
  std::atomic<long> waitMs;
};
constexpr std::size_t kMarks = 256;
struct Marks {
  std::atomic<std::size_t> count;
  Marked files[kMarks];
};
Marks* marks = nullptr;

constexpr char kMarksVariable[] = "TAGPROBE_TEST_FAULT_MARKS";

// Before main(), in every process: the first makes the marks, the others map
// them; the children a process forks share its mapping.
__attribute__((constructor)) void mapMarks() {
  int fd = -1;
  bool first = false;
  if (const char* named = std::getenv(kMarksVariable)) {
    fd = ::open(named, O_RDWR | O_CLOEXEC);
  } else {
    fd = static_cast<int>(::syscall(SYS_memfd_create, "tagprobe-test-marks", 0));
    first = fd >= 0 && ::ftruncate(fd, sizeof(Marks)) == 0;
  }
  if (fd < 0) return;
  void* shared = ::mmap(nullptr, sizeof(Marks), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (shared == MAP_FAILED) return;
  marks = static_cast<Marks*>(shared);
  if (!first) {
    ::close(fd);
    return;
  }
  // Kept open for the run, where the helpers can open it by this name.
  char name[64];
  std::snprintf(name, sizeof name, "/proc/%d/fd/%d", static_cast<int>(::getpid()), fd);
  ::setenv(kMarksVariable, name, 1);
}

void mark(int fd, int kind, long waitMs) {
  struct stat file = {};
  if (!marks || ::fstat(fd, &file) != 0) return;
  const std::size_t at = marks->count.fetch_add(1);
  if (at >= kMarks) return;
  marks->files[at].device.store(file.st_dev);
  marks->files[at].inode.store(file.st_ino);
  marks->files[at].waitMs.store(waitMs);
  marks->files[at].kind.store(kind);
}

int markOf(int fd, long& waitMs) {
  struct stat file = {};
  if (!marks || marks->count.load() == 0 || ::fstat(fd, &file) != 0) return kNone;
  const std::size_t count = std::min(marks->count.load(), kMarks);
  for (std::size_t k = 0; k < count; ++k) {
    if (marks->files[k].device.load() == file.st_dev &&
        marks->files[k].inode.load() == file.st_ino) {
      waitMs = marks->files[k].waitMs.load();
      return marks->files[k].kind.load();
    }
  }
  return kNone;
}

void opened(int fd, const char* path) {
  if (fd < 0 || fd >= 1024) return;
  int kind = kNone;
  long waitMs = 0;
  if (matches(path, "TAGPROBE_TEST_FAULT_STALL_READ")) kind = kStall;
  if (matches(path, "TAGPROBE_TEST_FAULT_EIO")) kind = kError;
  if (matches(path, "TAGPROBE_TEST_FAULT_SLOW_READ")) {
    kind = kSlow;
    waitMs = 400;
  }
  if (const long ms = waitOf(path, "TAGPROBE_TEST_FAULT_WAIT_READ"); ms >= 0) {
    kind = kSlow;
    waitMs = ms;
  }
  waits[fd].store(waitMs);
  kinds[fd].store(kind);
  if (kind != kNone) mark(fd, kind, waitMs);
}

// Descriptors whose close() is to fail, and unnamed files that may come to.
enum Closing : int { kCloseAsUsual = 0, kUnnamed, kCloseFails };
std::atomic<int> closing[1024];

bool writes(int flags) { return (flags & O_ACCMODE) != O_RDONLY; }

void openedForClose(int fd, const char* path, int flags) {
  if (fd < 0 || fd >= 1024) return;
  int state = kCloseAsUsual;
  if ((flags & O_TMPFILE) == O_TMPFILE) {
    state = kUnnamed;
  } else if (writes(flags) && matches(path, "TAGPROBE_TEST_FAULT_CLOSE_EIO")) {
    state = kCloseFails;
  }
  closing[fd].store(state);
}

// An unnamed file now linked in as NAME: through /proc/self/fd/N, or by its
// descriptor with AT_EMPTY_PATH.
void linkedForClose(int fromDir, const char* from, const char* name, int flags) {
  if (!matches(name, "TAGPROBE_TEST_FAULT_CLOSE_EIO")) return;
  constexpr char kSelf[] = "/proc/self/fd/";
  int fd = -1;
  if (from && std::strncmp(from, kSelf, sizeof kSelf - 1) == 0) {
    fd = std::atoi(from + sizeof kSelf - 1);
  } else if ((flags & AT_EMPTY_PATH) && from && *from == 0) {
    fd = fromDir;
  }
  if (fd < 0 || fd >= 1024) return;
  int unnamed = kUnnamed;
  closing[fd].compare_exchange_strong(unnamed, kCloseFails);
}

// Whether this process has the role VARIABLE names.
bool inRole(const char* variable) {
  const char* role = std::getenv(variable);
  constexpr char kPrefix[] = "tagprobe: ";
  return role && *role && std::strncmp(program_invocation_name, kPrefix, sizeof kPrefix - 1) == 0 &&
         std::strcmp(program_invocation_name + sizeof kPrefix - 1, role) == 0;
}

template <typename Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

// Once per process: the open the test watches for, then the wait for the
// swap, told by the inode of what the first open found.
void swapAtOpen(const char* path) {
  static std::atomic<bool> done{false};
  if (done.exchange(true)) return;
  using Open = int (*)(const char*, int, ...);
  const int fd = next<Open>("open")(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
  struct stat before = {};
  const bool known = fd >= 0 && ::fstat(fd, &before) == 0;
  if (fd >= 0) ::close(fd);
  struct stat now = {};
  while (known && ::stat(path, &now) == 0 && now.st_ino == before.st_ino) wait(1);
}

void beforeOpen(const char* path, int flags) {
  // A handle (O_PATH) opens nothing: a device is not opened by it.
  if ((flags & O_PATH) == 0 && matches(path, "TAGPROBE_TEST_FAULT_NO_OPEN")) ::raise(SIGSEGV);
  if (matches(path, "TAGPROBE_TEST_FAULT_STALL_OPEN")) wait(-1);
  if (const long ms = waitOf(path, "TAGPROBE_TEST_FAULT_WAIT_OPEN"); ms > 0) wait(ms);
  if (matches(path, "TAGPROBE_TEST_FAULT_SWAP_AT_OPEN")) swapAtOpen(path);
}

void beforeNaming(const char* name) {
  if (!matches(name, "TAGPROBE_TEST_FAULT_STALL_LINK")) return;
  const char* release = std::getenv("TAGPROBE_TEST_FAULT_RELEASE");
  while (!release || ::access(release, F_OK) != 0) wait(1);
}

// False, with errno set, when the read is to fail.
bool beforeRead(int fd) {
  int kind = fd >= 0 && fd < 1024 ? kinds[fd].load() : kNone;
  long waitMs = kind == kNone ? 0 : waits[fd].load();
  // Handed over by another process.
  if (kind == kNone) kind = markOf(fd, waitMs);
  if (kind == kStall) wait(-1);
  if (kind == kSlow && waitMs > 0) wait(waitMs);
  if (kind == kError) {
    errno = EIO;
    return false;
  }
  return true;
}

int openWith(const char* name, const char* path, int flags, mode_t mode) {
  using Open = int (*)(const char*, int, ...);
  beforeOpen(path, flags);
  const int fd = next<Open>(name)(path, flags, mode);
  opened(fd, path);
  openedForClose(fd, path, flags);
  return fd;
}

// Relative opens are watched for the close fault only.
int openAtWith(const char* name, int dirFd, const char* path, int flags, mode_t mode) {
  using OpenAt = int (*)(int, const char*, int, ...);
  const int fd = next<OpenAt>(name)(dirFd, path, flags, mode);
  openedForClose(fd, path, flags);
  return fd;
}

mode_t modeOf(int flags, va_list list) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(list, mode_t) : 0;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list list;
  va_start(list, flags);
  const mode_t mode = modeOf(flags, list);
  va_end(list);
  return openWith("open", path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list list;
  va_start(list, flags);
  const mode_t mode = modeOf(flags, list);
  va_end(list);
  return openWith("open64", path, flags, mode);
}

int __open_2(const char* path, int flags) { return openWith("open", path, flags, 0); }
int __open64_2(const char* path, int flags) { return openWith("open64", path, flags, 0); }

int openat(int dirFd, const char* path, int flags, ...) {
  va_list list;
  va_start(list, flags);
  const mode_t mode = modeOf(flags, list);
  va_end(list);
  return openAtWith("openat", dirFd, path, flags, mode);
}

int openat64(int dirFd, const char* path, int flags, ...) {
  va_list list;
  va_start(list, flags);
  const mode_t mode = modeOf(flags, list);
  va_end(list);
  return openAtWith("openat64", dirFd, path, flags, mode);
}

int __openat_2(int dirFd, const char* path, int flags) {
  return openAtWith("openat", dirFd, path, flags, 0);
}
int __openat64_2(int dirFd, const char* path, int flags) {
  return openAtWith("openat64", dirFd, path, flags, 0);
}

int close(int fd) {
  using Close = int (*)(int);
  const int state = fd >= 0 && fd < 1024 ? closing[fd].exchange(kCloseAsUsual) : kCloseAsUsual;
  const int closed = next<Close>("close")(fd);
  if (closed != 0 || state != kCloseFails) return closed;
  errno = EIO;
  return -1;
}

ssize_t pread(int fd, void* buffer, size_t size, off_t offset) {
  using Pread = ssize_t (*)(int, void*, size_t, off_t);
  if (!beforeRead(fd)) return -1;
  return next<Pread>("pread")(fd, buffer, size, offset);
}

ssize_t pread64(int fd, void* buffer, size_t size, off_t offset) {
  using Pread = ssize_t (*)(int, void*, size_t, off_t);
  if (!beforeRead(fd)) return -1;
  return next<Pread>("pread64")(fd, buffer, size, offset);
}

int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
  using Linkat = int (*)(int, const char*, int, const char*, int);
  beforeNaming(to);
  const int linked = next<Linkat>("linkat")(fromDir, from, toDir, to, flags);
  if (linked == 0) linkedForClose(fromDir, from, to, flags);
  return linked;
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
  using Renameat = int (*)(int, const char*, int, const char*);
  beforeNaming(to);
  return next<Renameat>("renameat")(fromDir, from, toDir, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) {
  using Renameat2 = int (*)(int, const char*, int, const char*, unsigned int);
  beforeNaming(to);
  return next<Renameat2>("renameat2")(fromDir, from, toDir, to, flags);
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*run)(void*),
                   void* argument) {
  if (inRole("TAGPROBE_TEST_FAULT_NO_THREADS")) return EAGAIN;
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  return next<Create>("pthread_create")(thread, attributes, run, argument);
}

pid_t fork() {
  if (inRole("TAGPROBE_TEST_FAULT_NO_FORKS")) {
    errno = EAGAIN;
    return -1;
  }
  using Fork = pid_t (*)();
  return next<Fork>("fork")();
}

}  // extern "C"
