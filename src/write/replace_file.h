// Replacing a file's contents so that nobody sees a torn or partial file, and
// no temporary file outlives the process.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <functional>
#include <string>

namespace tagprobe {

// Asked, with the lstat of the file or link that NAME is, before an existing
// NAME is replaced (REPLACES true) or kept because it holds the bytes already
// (REPLACES false); false keeps it and fails the write.
using MayReplace = std::function<bool(const struct stat& existing, bool replaces)>;

// What replaceFile() returns, besides 0 and an errno: MAY_REPLACE said no.
constexpr int kReplaceRefused = -1;

// Writes SIZE bytes at DATA to NAME inside the directory DIR_FD (AT_FDCWD for
// the working directory). A regular file NAME that holds exactly those bytes
// already is left as it is (its inode and times stay), if MAY_REPLACE allows. The bytes go to an
// unnamed file in that directory (O_TMPFILE), which is then linked in under NAME, or, when NAME
// exists, under a temporary name that is renamed onto it: an existing file is replaced only once
// the new one is complete, and a symbolic link of that name is replaced rather than followed. A
// temporary name exists only between that link and the rename; a SIGKILL in that instant leaves it
// behind, and the first replace of a later run in the same directory removes it (one of a process
// that is gone, a minute old or more). Where the file system has no unnamed files, or one cannot be
// linked (no /proc and no privilege), a named one created exclusively takes their place; it is
// removed on every failure and, through armCleanup(), on the terminating signals. The new file's
// mode is 0666 less the umask. Returns 0, the errno of the step that failed, or kReplaceRefused.
// MAY_REPLACE is asked only when NAME exists. BEFORE_WRITING, when given, is
// called before anything is written, and so never for a NAME kept as it is.
int replaceFile(int dirFd, const std::string& name, const char* data, std::size_t size,
                const MayReplace& mayReplace = nullptr,
                const std::function<void()>& beforeWriting = nullptr);

// The same through a named temporary file only: what replaceFile() falls back
// to. Apart so that the tests can take that way on any file system.
int replaceFileThroughNamedFile(int dirFd, const std::string& name, const char* data,
                                std::size_t size, const MayReplace& mayReplace = nullptr,
                                const std::function<void()>& beforeWriting = nullptr);

}  // namespace tagprobe
