// A library preloaded into the tool by the tests, never shipped. It plays a
// host at its process limit: every way to start a new process fails with
// EAGAIN, as fork() does there, while threads still start. The tool then
// reads its files without a worker, which the tests otherwise rarely see.
#include <dlfcn.h>
#include <sched.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>

namespace {

int refused() {
  errno = EAGAIN;
  return -1;
}

}  // namespace

extern "C" {

// glibc's fork() reaches the clone system call through its own internals, so
// the public names are what a preloaded library can take over.
pid_t fork() noexcept { return refused(); }

pid_t vfork() noexcept { return refused(); }

pid_t _Fork() noexcept { return refused(); }

int posix_spawn(pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*,
                char* const[], char* const[]) {
  return EAGAIN;
}

int posix_spawnp(pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*,
                 char* const[], char* const[]) {
  return EAGAIN;
}

// A clone that makes a thread is let through; any other makes a process.
int clone(int (*function)(void*), void* stack, int flags, void* argument, ...) noexcept {
  if (!(flags & CLONE_THREAD)) return refused();
  va_list rest;
  va_start(rest, argument);
  void* parentTid = va_arg(rest, void*);
  void* tls = va_arg(rest, void*);
  void* childTid = va_arg(rest, void*);
  va_end(rest);
  using Clone = int (*)(int (*)(void*), void*, int, void*, ...);
  const auto real = reinterpret_cast<Clone>(::dlsym(RTLD_NEXT, "clone"));
  if (!real) return refused();
  return real(function, stack, flags, argument, parentTid, tls, childTid);
}

// The raw system calls, for code that makes them through syscall(). A
// clone3() is refused whatever it makes: its flags are behind a pointer, and
// glibc's own threads do not come this way.
long syscall(long number, ...) noexcept {
  va_list rest;
  va_start(rest, number);
  long args[6];
  for (long& arg : args) arg = va_arg(rest, long);
  va_end(rest);
  if (number == SYS_fork || number == SYS_vfork || number == SYS_clone3 ||
      (number == SYS_clone && !(args[0] & CLONE_THREAD))) {
    return refused();
  }
  using Syscall = long (*)(long, ...);
  static const auto real = reinterpret_cast<Syscall>(::dlsym(RTLD_NEXT, "syscall"));
  if (!real) return refused();
  return real(number, args[0], args[1], args[2], args[3], args[4], args[5]);
}

}  // extern "C"
