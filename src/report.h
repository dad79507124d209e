// The report of one file: its banner, then the blocks of what it has.
#pragma once

#include <fileref.h>
#include <tiostream.h>

#include "media_stream.h"
#include "report_context.h"

namespace tagprobe {

// Prints what an opened file has: nothing for a null reference, else the tag
// block when it has a tag, then the audio block when it has audio properties.
void printFileBlocks(const TagLib::FileRef& file, const ReportContext& context);

// How a file's report ended.
enum class FileOutcome : unsigned char {
  kDone,         // reported, or its failure diagnosed
  kOutOfMemory,  // the library ran out of memory; diagnosed
};

// Opens the library on STREAM and prints the blocks of what it finds.
void reportStream(TagLib::IOStream& stream, const ReportContext& context);

// Prints the banner of PATH, then opens it, unless FILE holds it opened
// already, and prints its blocks. A file that cannot be opened, or that runs
// the library out of memory, gets a diagnostic; one the library does not
// recognise, its banner alone.
FileOutcome reportFile(const char* path, const ReportContext& context, OpenedFile file = {});

}  // namespace tagprobe
