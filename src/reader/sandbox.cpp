#include "reader/sandbox.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/landlock.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <seccomp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/unique_fd.h"

namespace tagprobe {

namespace {

// Landlock rights newer than some kernel headers the tool is built with.
constexpr std::uint64_t kFsRefer = 1ULL << 13;         // ABI 2
constexpr std::uint64_t kFsTruncate = 1ULL << 14;      // ABI 3
constexpr std::uint64_t kFsIoctlDev = 1ULL << 15;      // ABI 5
constexpr std::uint64_t kNetBindTcp = 1ULL << 0;       // ABI 4
constexpr std::uint64_t kNetConnectTcp = 1ULL << 1;    // ABI 4
constexpr std::uint64_t kScopeUnixSocket = 1ULL << 0;  // ABI 6
constexpr std::uint64_t kScopeSignal = 1ULL << 1;      // ABI 6

// struct landlock_ruleset_attr as of ABI 6; older kernels take a prefix.
struct RulesetAttr {
  std::uint64_t handledAccessFs;
  std::uint64_t handledAccessNet;
  std::uint64_t scoped;
};

// Both layers go unused in a build without the sandbox.
[[maybe_unused]] void restrictFileSystem() {
  const int abi = landlockAbi();
  if (abi == 0) return;
  const std::uint64_t writing = LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_FILE |
                                LANDLOCK_ACCESS_FS_MAKE_REG | (abi >= 2 ? kFsRefer : 0) |
                                (abi >= 3 ? kFsTruncate : 0);
  RulesetAttr attr = {};
  attr.handledAccessFs = writing | LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_REMOVE_DIR |
                         LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_DIR |
                         LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO |
                         LANDLOCK_ACCESS_FS_MAKE_BLOCK | LANDLOCK_ACCESS_FS_MAKE_SYM |
                         (abi >= 5 ? kFsIoctlDev : 0);
  std::size_t size = sizeof attr.handledAccessFs;
  if (abi >= 4) {
    attr.handledAccessNet = kNetBindTcp | kNetConnectTcp;
    size = offsetof(RulesetAttr, scoped);
  }
  if (abi >= 6) {
    attr.scoped = kScopeUnixSocket | kScopeSignal;
    size = sizeof attr;
  }
  const UniqueFd ruleset(static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attr, size, 0)));
  if (!ruleset) return;
  // Neither role is granted a write anywhere.
  ::syscall(SYS_landlock_restrict_self, ruleset.get(), 0);
}

// The system calls both roles make with any arguments, measured with strace
// -f over the test fixtures, the hostile files, the benchmark corpus and the
// failure paths, on Debian 12 and 13; docs/robustness.md gives the reason for
// each.
constexpr int kAllowed[] = {
    // Reading the files.
    SCMP_SYS(read),
    SCMP_SYS(pread64),
    SCMP_SYS(close),
    SCMP_SYS(fstat),
    SCMP_SYS(newfstatat),
    SCMP_SYS(statx),
    SCMP_SYS(lseek),
    SCMP_SYS(fadvise64),
    SCMP_SYS(preadv2),
    SCMP_SYS(getpid),
    // Waiting for the next paths.
    SCMP_SYS(poll),
    SCMP_SYS(ppoll),
    // Memory.
    SCMP_SYS(brk),
    SCMP_SYS(mmap),
    SCMP_SYS(munmap),
    SCMP_SYS(mremap),
    SCMP_SYS(mprotect),
    SCMP_SYS(futex),
    // Signals: the cleanup on terminating signals, and ending by a signal.
    SCMP_SYS(rt_sigaction),
    SCMP_SYS(rt_sigprocmask),
    SCMP_SYS(rt_sigreturn),
    SCMP_SYS(gettid),
    SCMP_SYS(restart_syscall),
    // Ending.
    SCMP_SYS(exit_group),
    SCMP_SYS(exit),
#ifdef TAGPROBE_SANITIZED
    // The sanitizers' runtime: its memory, with any advice; reports; and the
    // leak check at exit, which
    // stops the process with a helper thread that traces it. Never in the
    // shipped binary.
    SCMP_SYS(madvise),
    SCMP_SYS(clone),
    SCMP_SYS(clone3),
    SCMP_SYS(wait4),
    SCMP_SYS(waitid),
    SCMP_SYS(sched_yield),
    SCMP_SYS(prctl),
    SCMP_SYS(readlink),
    SCMP_SYS(readlinkat),
    SCMP_SYS(getdents64),
    SCMP_SYS(sigaltstack),
    SCMP_SYS(getppid),
    SCMP_SYS(set_robust_list),
    SCMP_SYS(rseq),
    SCMP_SYS(getrandom),
    SCMP_SYS(uname),
    SCMP_SYS(sched_getaffinity),
    SCMP_SYS(pipe2),
    SCMP_SYS(dup2),
    SCMP_SYS(dup3),
    SCMP_SYS(getrusage),
    SCMP_SYS(nanosleep),
    SCMP_SYS(clock_nanosleep),
    SCMP_SYS(open),
    SCMP_SYS(stat),
    SCMP_SYS(lstat),
    SCMP_SYS(access),
    SCMP_SYS(getdents),
    SCMP_SYS(pipe),
    SCMP_SYS(dup),
    SCMP_SYS(ioctl),
    SCMP_SYS(write),
    SCMP_SYS(writev),
#endif
};

// What the supervisor alone makes besides: writing the report, the
// diagnostics and the covers, walking folders (and the cover folder, for
// temporary files a killed run left), waiting for a list.
constexpr int kAllowedAlone[] = {
    SCMP_SYS(getdents64), SCMP_SYS(readlink), SCMP_SYS(readlinkat),
    SCMP_SYS(geteuid),    SCMP_SYS(fstatfs),
};

// Open flags that write, create or truncate: a worker opens nothing with
// any, and nor does the tool alone.
constexpr scmp_datum_t kWritingOpenFlags =
    O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND | (O_TMPFILE & ~O_DIRECTORY);

// Adds RULE to FILTER; false when it could not be added.
bool allow(scmp_filter_ctx filter, int call, std::initializer_list<scmp_arg_cmp> checks = {}) {
  // A call this architecture or libseccomp does not know is no error.
  if (call < 0) return true;
  return ::seccomp_rule_add_array(filter, SCMP_ACT_ALLOW, call,
                                  static_cast<unsigned int>(checks.size()), checks.begin()) == 0;
}

// The filter of ROLE for a process whose pid is SELF and whose channel to
// the supervisor is CHANNEL; null when any of its rules could not be added:
// a filter that lacks one would kill the process for a call it makes, and
// none at all is better.
[[maybe_unused]] scmp_filter_ctx buildFilter(SandboxRole role, int channel, scmp_datum_t self) {
  scmp_filter_ctx filter = ::seccomp_init(SCMP_ACT_KILL_PROCESS);
  if (!filter) return nullptr;
  bool ok = true;
  for (const int call : kAllowed) ok = allow(filter, call) && ok;
  // Signals to this process alone: raise() and abort() use tgkill.
  ok = allow(filter, SCMP_SYS(tgkill), {SCMP_A0(SCMP_CMP_EQ, self)}) && ok;
  ok = allow(filter, SCMP_SYS(kill), {SCMP_A0(SCMP_CMP_EQ, self)}) && ok;
#ifdef TAGPROBE_SANITIZED
  // The leak check traces the process's own main thread, and nothing else;
  // tracing any other fails, so that a thread that is just ending, which it
  // may still find listed, costs it that thread rather than its life.
  ok = allow(filter, SCMP_SYS(ptrace), {SCMP_A1(SCMP_CMP_EQ, self)}) && ok;
  ok = ::seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(ptrace), 1,
                          SCMP_A1(SCMP_CMP_NE, self)) == 0 &&
       ok;
#endif
#ifndef TAGPROBE_SANITIZED
  // Memory given back, or hinted at, by the allocator: no other advice (none
  // that merges pages with other processes, keeps them from a child, or
  // poisons or removes them).
  for (const int advice :
       {MADV_DONTNEED, MADV_FREE, MADV_WILLNEED, MADV_HUGEPAGE, MADV_NOHUGEPAGE}) {
    ok = allow(filter, SCMP_SYS(madvise),
               {SCMP_A2(SCMP_CMP_EQ, static_cast<scmp_datum_t>(advice))}) &&
         ok;
  }
#endif
  // Its own limits, read only: getrlimit() is prlimit64(0, ..., NULL, ...).
  ok = allow(filter, SCMP_SYS(prlimit64), {SCMP_A0(SCMP_CMP_EQ, 0), SCMP_A2(SCMP_CMP_EQ, 0)}) && ok;
#ifndef TAGPROBE_SANITIZED
  // Alone, the read-ahead's thread: clone() for a thread of this process
  // only, never a new process; clone3(), whose flags lie out of the filter's
  // reach, is refused so that the C library falls back to clone(). A worker
  // starts no thread at all.
  if (role == SandboxRole::kAlone) {
    ok =
        allow(filter, SCMP_SYS(clone), {SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD)}) &&
        ok;
    ok = ::seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0) == 0 && ok;
    ok = allow(filter, SCMP_SYS(set_robust_list)) && ok;
    ok = allow(filter, SCMP_SYS(rseq)) && ok;
  }
#endif
  if (role == SandboxRole::kWorker) {
#ifdef TAGPROBE_SANITIZED
    static_cast<void>(channel);  // the sanitizers' runtime writes anywhere
#else
    // The record goes to the channel, and nowhere else.
    ok = allow(filter, SCMP_SYS(write),
               {SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(channel))}) &&
         ok;
    // The C library's last words before abort() (a heap found corrupt) go
    // out through writev(): failing it lets abort() end the worker as the
    // crash it is.
    ok = ::seccomp_rule_add(filter, SCMP_ACT_ERRNO(EBADF), SCMP_SYS(writev), 0) == 0 && ok;
#endif
    // The files to read come as descriptors, with the paths they were
    // opened by: a worker opens nothing itself. The sanitizers' runtime
    // reads what it needs of /proc, for reading only.
    ok = allow(filter, SCMP_SYS(recvmsg)) && ok;
    // The descriptors of a packet's files, once read, closed together: only
    // descriptors, no flag (CLOSE_RANGE_UNSHARE or _CLOEXEC).
    ok = allow(filter, SCMP_SYS(close_range), {SCMP_A2(SCMP_CMP_EQ, 0)}) && ok;
#ifdef TAGPROBE_SANITIZED
    ok = allow(filter, SCMP_SYS(openat), {SCMP_A2(SCMP_CMP_MASKED_EQ, kWritingOpenFlags, 0)}) && ok;
#endif
    // Asking about a descriptor, never setting its owner, signal or flags.
    ok = allow(filter, SCMP_SYS(fcntl), {SCMP_A1(SCMP_CMP_EQ, F_GETFD)}) && ok;
    ok = allow(filter, SCMP_SYS(fcntl), {SCMP_A1(SCMP_CMP_EQ, F_GETFL)}) && ok;
  } else {
    for (const int call : kAllowedAlone) ok = allow(filter, call) && ok;
    // Opens for reading, and the report and the diagnostics, on standard
    // output and standard error: no file is made, written, linked, renamed
    // or removed, and no other descriptor written.
    ok = allow(filter, SCMP_SYS(openat), {SCMP_A2(SCMP_CMP_MASKED_EQ, kWritingOpenFlags, 0)}) && ok;
    for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
      ok = allow(filter, SCMP_SYS(write), {SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(fd))}) &&
           ok;
    }
    // Descriptors asked about, copied and marked close-on-exec, their flags
    // set but never O_ASYNC: no owner, no signal, no lease, no notice, which
    // could have the kernel signal another process.
    for (const int command : {F_GETFD, F_SETFD, F_GETFL, F_DUPFD_CLOEXEC}) {
      ok = allow(filter, SCMP_SYS(fcntl),
                 {SCMP_A1(SCMP_CMP_EQ, static_cast<scmp_datum_t>(command))}) &&
           ok;
    }
    ok = allow(filter, SCMP_SYS(fcntl),
               {SCMP_A1(SCMP_CMP_EQ, F_SETFL), SCMP_A2(SCMP_CMP_MASKED_EQ, O_ASYNC, 0)}) &&
         ok;
    // isatty(), and the terminal's width for the progress line: asking, never
    // setting.
    ok = allow(filter, SCMP_SYS(ioctl), {SCMP_A1(SCMP_CMP_EQ, TCGETS)}) && ok;
    ok = allow(filter, SCMP_SYS(ioctl), {SCMP_A1(SCMP_CMP_EQ, TIOCGWINSZ)}) && ok;
    // Its own memory cap, raised after a file ran the library out of memory.
    ok = allow(filter, SCMP_SYS(prlimit64),
               {SCMP_A0(SCMP_CMP_EQ, 0), SCMP_A1(SCMP_CMP_EQ, RLIMIT_AS)}) &&
         ok;
  }
  if (ok) return filter;
  ::seccomp_release(filter);
  return nullptr;
}

// Stands for the pid in a filter compiled before the process it is for
// exists: above any pid the kernel hands out (at most 2^22), and no number
// the filter compares anything else with.
constexpr std::uint32_t kPidPlaceholder = 0x7ffffff0;

// The worker's filter, compiled by prepareSandbox() in the process workers
// are forked from, with kPidPlaceholder for the pid; empty when it was not.
// Each worker patches its own copy, forked with it, in place.
struct PreparedFilter {
  std::vector<sock_filter> program;
  std::vector<std::size_t> pidAt;  // the comparisons with the placeholder
  int channel = -1;
};
[[maybe_unused]] PreparedFilter& prepared() {
  static PreparedFilter filter;
  return filter;
}

// FILTER as the instructions the kernel gets; empty when it cannot be
// exported.
[[maybe_unused]] std::vector<sock_filter> compiled(scmp_filter_ctx filter) {
  std::vector<sock_filter> program;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return program;
  const UniqueFd in(ends[0]);
  UniqueFd out(ends[1]);
  // A filter is at most BPF_MAXINSNS instructions, 32 KiB, which the pipe
  // holds whole: the export never waits for this reader.
  if (::seccomp_export_bpf(filter, out.get()) != 0 || out.close() != 0) return program;
  std::string bytes;
  char chunk[4096];
  for (;;) {
    const ssize_t got = ::read(in.get(), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return program;
    if (got == 0) break;
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
  if (bytes.empty() || bytes.size() % sizeof(sock_filter) != 0 ||
      bytes.size() / sizeof(sock_filter) > BPF_MAXINSNS) {
    return program;
  }
  program.resize(bytes.size() / sizeof(sock_filter));
  std::memcpy(program.data(), bytes.data(), bytes.size());
  return program;
}

// The prepared worker filter made for SELF, every comparison with the
// placeholder one with SELF; null when none was prepared for CHANNEL.
[[maybe_unused]] std::vector<sock_filter>* preparedFor(int channel, std::uint32_t self) {
  PreparedFilter& filter = prepared();
  if (filter.program.empty() || filter.channel != channel) return nullptr;
  for (const std::size_t at : filter.pidAt) filter.program[at].k = self;
  return &filter.program;
}

[[maybe_unused]] void filterSystemCalls(SandboxRole role, int channel) {
  const auto self = static_cast<std::uint32_t>(::getpid());
  if (role == SandboxRole::kWorker) {
    // Compiling the filter costs a worker more than loading it: a worker
    // forked from a prepared process only patches in its pid.
    if (std::vector<sock_filter>* program = preparedFor(channel, self)) {
      sock_fprog loaded = {static_cast<unsigned short>(program->size()), program->data()};
      if (::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &loaded) == 0) return;
    }
  }
  scmp_filter_ctx filter = buildFilter(role, channel, self);
  if (!filter) return;
  ::seccomp_load(filter);
  ::seccomp_release(filter);
}

}  // namespace

namespace {

// Writes TEXT to the file at PATH whole; false when it cannot.
bool writeSetting(const char* path, const std::string& text) {
  const UniqueFd file(::open(path, O_WRONLY | O_CLOEXEC));
  return file && ::write(file.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

}  // namespace

bool enterEmptyRoot() {
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
  // The same ids inside as outside: files handed over keep their owners.
  if (!writeSetting("/proc/self/setgroups", "deny") ||
      !writeSetting("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
      !writeSetting("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1")) {
    return false;
  }
  // Nothing of what follows reaches the namespace it came from.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  // An empty tmpfs over a folder every system has, made the root, the old
  // root let go of.
  if (::mount("none", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=4k,mode=0555") !=
          0 ||
      ::chdir("/tmp") != 0) {
    return false;
  }
#ifdef TAGPROBE_SANITIZED
  // The sanitizers' runtime reads /proc/self/maps for its reports and its
  // leak check: the sanitized builds keep it in sight.
  if (::mkdir("proc", 0555) == 0) ::mount("/proc", "proc", nullptr, MS_BIND | MS_REC, nullptr);
#endif
  if (::syscall(SYS_pivot_root, ".", ".") != 0 || ::umount2(".", MNT_DETACH) != 0 ||
      ::chdir("/") != 0) {
    return false;
  }
  ::mount(nullptr, "/", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr);
  // The namespace made this process all-powerful in it: not a capability of
  // that is kept, for it or the readers it forks.
  __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct none[2] = {};
  ::syscall(SYS_capset, &header, none);
  return true;
}

bool kernelHasEmptyRoot() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 ? 0 : 1);
  if (child < 0) return false;
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int landlockAbi() {
  const long abi =
      ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  return abi > 0 ? static_cast<int>(abi) : 0;
}

void prepareSandbox(int workerChannel) {
#ifndef TAGPROBE_NO_SANDBOX
  ::seccomp_api_get();
  PreparedFilter& ready = prepared();
  ready = {};
  scmp_filter_ctx filter = buildFilter(SandboxRole::kWorker, workerChannel, kPidPlaceholder);
  if (!filter) return;
  std::vector<sock_filter> program = compiled(filter);
  ::seccomp_release(filter);
  for (std::size_t at = 0; at < program.size(); ++at) {
    const sock_filter& instruction = program[at];
    if (BPF_CLASS(instruction.code) == BPF_JMP && BPF_OP(instruction.code) == BPF_JEQ &&
        BPF_SRC(instruction.code) == BPF_K && instruction.k == kPidPlaceholder) {
      ready.pidAt.push_back(at);
    }
  }
  // A filter with no comparison with the placeholder is not the one it
  // should be: workers then compile their own.
  if (ready.pidAt.empty()) return;
  ready.program = std::move(program);
  ready.channel = workerChannel;
#else
  static_cast<void>(workerChannel);
#endif
}

std::string workerFilterBytes(pid_t pid, int channel, bool prepared) {
  std::vector<sock_filter> program;
#ifndef TAGPROBE_NO_SANDBOX
  if (prepared) {
    if (const auto* made = preparedFor(channel, static_cast<std::uint32_t>(pid))) {
      program = *made;
    }
  } else if (scmp_filter_ctx filter =
                 buildFilter(SandboxRole::kWorker, channel, static_cast<scmp_datum_t>(pid))) {
    program = compiled(filter);
    ::seccomp_release(filter);
  }
#else
  static_cast<void>(pid);
  static_cast<void>(channel);
  static_cast<void>(prepared);
#endif
  return {reinterpret_cast<const char*>(program.data()), program.size() * sizeof(sock_filter)};
}

bool kernelHasSeccompFilter() {
  // Asking for an action the kernel knows tells without installing anything.
  const unsigned int action = SECCOMP_RET_KILL_PROCESS;
  return ::syscall(SYS_seccomp, SECCOMP_GET_ACTION_AVAIL, 0, &action) == 0;
}

void enterSandbox(SandboxRole role, int channel) {
#ifndef TAGPROBE_NO_SANDBOX
  // Each layer on its own: a kernel that lacks one still gets the others.
  ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
  restrictFileSystem();
  filterSystemCalls(role, channel);
#else
  static_cast<void>(role);
  static_cast<void>(channel);
#endif
}

}  // namespace tagprobe
