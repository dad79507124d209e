// Least privilege for the processes that parse files: what a parser taken
// over by a crafted file can still do.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tagprobe {

// Who is being confined.
enum class SandboxRole : unsigned char {
  // A worker: it reads files and writes to its channel to the supervisor,
  // and to nothing else.
  kWorker,
  // The tool itself, reading its files with no reader process
  // (--isolation=none): it also walks folders, reads the terminal's size and
  // writes the report and the diagnostics to standard output and standard
  // error, and writes nothing else: no cover, no picture, no file at all.
  kAlone,
};

// Confines the calling process before it reads the first file: no new
// privileges; through Landlock, files may be read anywhere the user may
// read, but created, written, truncated, renamed or removed nowhere, nothing
// may be executed, no TCP port bound or connected to and no signal sent
// outside the process (as far as the kernel's Landlock ABI reaches); through
// a seccomp filter, only the system calls the role makes are allowed, with
// their arguments checked where that matters (a kWorker writes only to
// CHANNEL, opens nothing and starts no thread; kAlone opens only for reading
// and writes only to standard output and standard error), and any other call
// kills the process with SIGSYS. What the kernel lacks is left out in
// silence.
void enterSandbox(SandboxRole role, int channel = -1);

// Asks the kernel once what its seccomp filters offer, which the filter's
// library then keeps, and compiles the worker's filter for a channel at
// WORKER_CHANNEL: a worker forked after this call installs its filter
// without asking again (nine system calls fewer) and without compiling it,
// most of what entering the sandbox costs it.
void prepareSandbox(int workerChannel);

// The worker's seccomp filter for a process PID with its channel at
// CHANNEL, as the kernel gets it: compiled afresh, or, with PREPARED, the one
// prepareSandbox() compiled, made for PID (empty when none was prepared for
// CHANNEL). The same bytes either way; for the tests.
std::string workerFilterBytes(pid_t pid, int channel, bool prepared);

// Puts the calling process, and every process it forks from then on, in an
// empty root: a user namespace and a mount namespace of its own, whose root
// is an empty read-only tmpfs, so that no path resolves to any file and a
// reader can learn nothing by looking paths up; then gives up every
// capability the new namespace gave it. For the zygote, before its first
// fork, once it needs no path of its own. False, with nothing changed that
// matters, where the kernel lets no unprivileged process make those
// namespaces (a setting, a container's policy): the readers' filter and
// Landlock stay all there is.
bool enterEmptyRoot();

// Whether this kernel lets this process make the namespaces of an empty
// root, as a child of its own tries: what --version reports.
bool kernelHasEmptyRoot();

// The Landlock ABI this kernel offers the worker (0 for none), and whether it
// has seccomp filters: what --version reports.
int landlockAbi();
bool kernelHasSeccompFilter();

}  // namespace tagprobe
