// The report of one file: its banner, then the blocks of what it has, with
// its cover saved between the tag and the audio blocks.
#pragma once

#include "input_file.h"
#include "media_info.h"
#include "media_reader.h"
#include "report_context.h"

namespace tagprobe {

// Prints what the reader found: nothing for a file the library did not
// recognise, else the tag block when it has a tag (for an MP4 tag with its
// four lines and the cover line, after which the cover is saved), then the
// audio block when it has audio properties.
void printFileBlocks(const MediaInfo& info, const ReportContext& context);

// Prints what reading PATH gave, after its banner: the reason it could not
// be read as a diagnostic, or its blocks.
void reportRead(const char* path, const FileRead& read, const ReportContext& context);

// How a file's report ended.
enum class FileOutcome : unsigned char {
  kDone,         // reported, or its failure diagnosed
  kOutOfMemory,  // the library ran out of memory; diagnosed
};

// Prints the banner of PATH, then reads it (from FILE when that holds it
// opened already) and prints its blocks. A file that cannot be opened, or that
// runs the library out of memory, gets a diagnostic instead of blocks.
FileOutcome reportFile(const char* path, const ReportContext& context, OpenedFile file = {});

}  // namespace tagprobe
