// The report of one file: in text, its banner, then the blocks of what it
// has, with its cover saved between the tag and the audio blocks; in JSON,
// one object once its cover is saved.
#pragma once

#include <string>

#include "common/media_info.h"
#include "read/input_file.h"
#include "read/media_reader.h"
#include "report/report_context.h"

namespace tagprobe {

// Prints the text blocks of what the reader found: nothing for a file the
// library did not recognise, else the tag block when it has a tag (for an MP4
// tag with its four lines and, unless covers are off, the cover line, after
// which the cover is saved), then the audio block when it has audio
// properties.
void printFileBlocks(const MediaInfo& info, const ReportContext& context);

// What a file's report opens with, before it is read: its banner in text.
void startFile(const std::string& path, const ReportContext& context);

// Prints what reading PATH gave, after startFile(): the reason it could not
// be read as a diagnostic, or its report; a file the library does not
// recognise also gets "the metadata library cannot read it".
void reportRead(const std::string& path, const FileRead& read, const ReportContext& context);

// PATH could not be read, for REASON: its diagnostic, and in JSON its object.
void reportFailure(const std::string& path, const std::string& reason,
                   const ReportContext& context);

// How a file's report ended.
enum class FileOutcome : unsigned char {
  kDone,         // reported, or its failure diagnosed
  kOutOfMemory,  // the library ran out of memory; diagnosed
};

// startFile(), then reads PATH (from FILE when that holds it opened already,
// with DETAILS when asked for) and reportRead().
FileOutcome reportFile(const std::string& path, const ReportContext& context, OpenedFile file = {},
                       bool details = false);

}  // namespace tagprobe
