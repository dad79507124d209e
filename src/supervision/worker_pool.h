// The sandboxed worker processes behind the reader seam.
#pragma once

#include <memory>

#include "common/file_reader.h"
#include "common/run_config.h"

namespace tagprobe {

// Sandboxed worker processes, CONFIG.jobs of them, started as files come.
std::unique_ptr<FileReader> workerReaders(const RunConfig& config);

}  // namespace tagprobe
