// The reader of a run whose sandboxed readers cannot start, and whose user
// did not ask for the files to be read in this process: it reads nothing,
// and says why for each file.
#pragma once

#include <memory>
#include <string>

#include "common/file_reader.h"

namespace tagprobe {

// A reader that fails every file handed to it at once, for "not read: no
// sandboxed reader could start (WHY)".
std::unique_ptr<FileReader> refusingReader(const std::string& why);

}  // namespace tagprobe
