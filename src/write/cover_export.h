// Saving a cover image, or any picture, to a file in its folder.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/diagnostics.h"
#include "write/protected_inputs.h"

namespace tagprobe {

// Where covers go.
struct CoverTarget {
  int dir = AT_FDCWD;  // the folder cover files are written to
  // Files that a cover must never replace: the run's arguments. None if null.
  ProtectedInputs* inputs = nullptr;
  // When the run walks folders or reads a list, the files it will report
  // are not all known yet: then a cover replaces no file whose name this
  // says is one the walk would report.
  std::function<bool(const std::string& name)> mightBeInput;
  // The files standard output and standard error go to, as device and
  // inode: a cover never replaces the report or the diagnostics.
  std::vector<std::pair<dev_t, ino_t>> outputs;
  // The files the run reads besides its arguments, as device and inode: the
  // list of --files0-from and the file standard input reads from. A cover
  // never replaces them either, and needs no look-up to know it.
  std::vector<std::pair<dev_t, ino_t>> readsFrom;
  // Called before a cover file is written, and only then: not for a file
  // that holds the bytes already. None if empty.
  std::function<void()> beforeWriting;
};

// The files that descriptors FDS are open on, where they are regular files.
std::vector<std::pair<dev_t, ino_t>> regularFilesOf(std::initializer_list<int> fds);

// What a save came to.
enum class Saved : unsigned char {
  kWritten,  // the file holds the bytes (written, or there already)
  kFailed,   // the failure is in the diagnostics
  // It would replace a file, and TARGET's inputs are still to be looked up
  // (ProtectedInputs::needsLookUp()): nothing was done; the caller has them
  // looked up and saves again.
  kNeedsInputs,
};

// Saves BYTES under NAME in TARGET's folder, replacing any file there but
// TARGET's inputs, the files it reads from and its outputs, with the failure
// in DIAGNOSTICS (naming the cover as SHOWN) when it cannot.
Saved exportCover(const std::string& name, const std::string& shown, std::string_view bytes,
                  const CoverTarget& target, Diagnostics& diagnostics);

// The same for a picture of --pictures: its failure says "cannot write
// picture".
Saved exportPicture(const std::string& name, const std::string& shown, std::string_view bytes,
                    const CoverTarget& target, Diagnostics& diagnostics);

}  // namespace tagprobe
