// The loop over the arguments: a banner and the blocks for each file.
#pragma once

#include <functional>
#include <ostream>

#include <fileref.h>

#include "diagnostics.h"

namespace tagprobe {

// ******************** "PATH" ********************
void printBanner(std::ostream& out, const char* path);

// Prints what an opened file has: nothing for a null reference, else the tag
// block when it has a tag, then the audio block when it has audio properties.
void printFileBlocks(const TagLib::FileRef& file, std::ostream& out, Diagnostics& diagnostics);

// Prints the banner of PATH, opens it through the library and prints its tag
// block and its audio block, whichever the file has. A file that cannot be
// opened, or that runs the library out of memory, gets a diagnostic; one the
// library does not recognise, its banner alone.
void reportFile(const char* path, std::ostream& out, Diagnostics& diagnostics);

// Called with an argument's index just before its report starts.
using Progress = std::function<void(int index)>;

// Reports PATHS[FIRST..COUNT) in order and returns the exit status: 0 when
// every file was reported and every cover written, 1 otherwise. Stops early
// only when OUT can no longer be written.
int runFileLoop(const char* const* paths, int first, int count, std::ostream& out,
                Diagnostics& diagnostics, const Progress& progress = nullptr);

// The loop on standard output and standard error: as runFileLoop, and a
// standard output that cannot be written is reported as a write error.
int reportToStandardOutput(const char* const* paths, int first, int count,
                           const Progress& progress = nullptr);

}  // namespace tagprobe
