// Least privilege for the worker: what a parser taken over by a crafted file
// can still do.
#pragma once

namespace tagprobe {

// Confines the calling process, the worker, before it reads the first file:
// no new privileges; through Landlock, files may be read anywhere the user
// may read, but created, written, renamed or removed only beneath the working
// directory, nothing may be executed, no TCP port bound or connected to and
// no signal sent outside the process (as far as the kernel's Landlock ABI
// reaches); through a seccomp filter, only the system calls the worker makes
// are allowed, and any other kills it with SIGSYS. What the kernel lacks is
// left out in silence.
void enterSandbox();

}  // namespace tagprobe
