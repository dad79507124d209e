// The one file that must not outlive the process if a terminating signal
// ends it now: a temporary file being written. Whoever handles the signal
// calls removeArmedFile(); whoever writes the file arms and disarms it.
#pragma once

namespace tagprobe {

// A file, inside DIR_FD, that removeArmedFile() removes. NAME is copied; one
// file at a time.
void armCleanup(int dirFd, const char* name);
void disarmCleanup();

// Removes the armed file, if any. Async-signal-safe: for a signal handler.
void removeArmedFile();

}  // namespace tagprobe
