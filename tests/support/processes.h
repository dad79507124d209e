// What /proc says of the tool's processes while it runs: which are whose
// children, what descriptors each holds, its CPU time and its memory.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace testing_support {

struct ProcessState {
  pid_t pid = -1;
  pid_t parent = -1;
  char state = '?';
  unsigned long long started = 0;  // in clock ticks since boot
  double cpuSeconds = 0;           // its user and system time so far
};

// What /proc says of PID; pid -1 when it is gone, as a process may be at any
// moment.
ProcessState stateOf(pid_t pid);

// The most memory PID has had resident so far (VmHWM), in bytes; 0 once it
// has ended, a zombie included.
std::size_t peakResidentBytes(pid_t pid);

// The children of PARENT, the oldest first.
std::vector<ProcessState> childrenOf(pid_t parent);

// The children of TOOL that are its helpers of ROLE ("opener", "zygote"), by
// the first argument each was started with, the oldest first.
std::vector<ProcessState> helpersOf(pid_t tool, const std::string& role);

// The descriptors PID holds, each with what it leads to as /proc names it
// ("/dev/null", "socket:[123]", "pipe:[45]", "anon_inode:[pidfd]", a path);
// nothing when PID is gone or cannot be looked into.
std::map<int, std::string> descriptorsOf(pid_t pid);

}  // namespace testing_support
