// The loop over the arguments: a banner and the blocks for each file.
#pragma once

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
// opened gets its banner and a diagnostic; one the library does not
// recognise, its banner alone.
void reportFile(const char* path, std::ostream& out, Diagnostics& diagnostics);

// Reports PATHS[0..COUNT) in order and returns the exit status: 0 when every
// file was reported and every cover written, 1 otherwise. Stops early only
// when OUT can no longer be written, which is reported as a write error.
int runFileLoop(const char* const* paths, int count, std::ostream& out, Diagnostics& diagnostics);

}  // namespace tagprobe
