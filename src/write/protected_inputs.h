// The run's arguments as files, so that a cover never replaces one of them.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <utility>
#include <vector>

namespace tagprobe {

class ProtectedInputs {
 public:
  // Adds to IDS which files PATHS[0..END) name, as match() needs them.
  // Returns how many paths it could not look up, or -1 when it cannot look
  // any up, and each is looked up here.
  using LookUp = std::function<int(const char* const* paths, int end,
                                   std::vector<std::pair<dev_t, ino_t>>& ids)>;

  // PATHS[0..END), which must outlive this object. Nothing is looked up yet.
  ProtectedInputs(const char* const* paths, int end) : paths_(paths), end_(end) {}

  // Has the arguments looked up by LOOK_UP, when they are: by a process that
  // may wait on a share that stopped answering where this one must not.
  void lookUpWith(LookUp lookUp) { lookUp_ = std::move(lookUp); }

  enum class Match : unsigned char { kNo, kYes, kMaybe };

  // Whether the file or link that ENTRY describes (from lstat) is one of the
  // arguments: kYes for the same device and inode as an argument's file, or
  // as the argument itself when that is a symbolic link (a hard link
  // counts); else kMaybe while some argument could not be looked up. The
  // arguments are looked up on the first call only, so a run whose covers
  // replace nothing costs nothing.
  Match match(const struct stat& entry) const;
  bool includes(const struct stat& entry) const { return match(entry) != Match::kNo; }

 private:
  const char* const* paths_;
  int end_;
  LookUp lookUp_;
  mutable bool looked_ = false;
  mutable int unknown_ = 0;  // arguments that could not be looked up
  mutable std::vector<std::pair<dev_t, ino_t>> ids_;
};

}  // namespace tagprobe
