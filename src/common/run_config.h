// How a run goes, decided once from the options and the surroundings and
// handed down as one value.
#pragma once

#include <cstddef>
#include <string>

#include "common/clock.h"
#include "common/media_info.h"

namespace tagprobe {

// The time a reader may spend on one file, kept from outside it.
struct Budgets {
  // CPU time per file. Real files, even of gigabytes, take milliseconds;
  // hostile ones that keep the library busy take minutes.
  Nanoseconds cpu = std::chrono::seconds(10);
  // Time per file with or without CPU use: a file on a share that stopped
  // answering, or a reader that waits on nothing. A cold file on a slow disk
  // or share takes well under a second.
  Nanoseconds wall = std::chrono::seconds(30);
};

// The most readers at once: as many as the signal handler can pass a
// terminating signal on to.
constexpr int kMaxJobs = 256;

struct RunConfig {
  enum class Output : unsigned char { kText, kJson, kCsv, kTsv };
  Output output = Output::kText;
  // The fields of each CSV or TSV row, or of each JSON object, as --fields
  // gave them (checked); empty for the default columns, or the whole object.
  std::string fields;
  // How much readers read of each file: JSON and --pictures need everything;
  // the text report neither asks for the rest nor pays for it.
  ReadDepth depth = ReadDepth::kReport;
  // How closely each file's stream is checked (--check).
  CheckLevel check = CheckLevel::kNone;
  ReadPlan plan() const { return {depth, check}; }
  // Whether standard output and standard error are terminals: outside text
  // is then escaped, and progress may be shown.
  bool stdoutIsTerminal = false;
  bool stderrIsTerminal = false;
  bool covers = true;         // MP4 covers are written and announced
  std::string coversShown;    // "" or "DIR/", how the cover folder is shown
  bool pictures = false;      // every picture is written (--pictures)
  std::string picturesShown;  // "" or "DIR/", how the pictures folder is shown
  int jobs = 1;               // readers at once, at least 1
  // A reader for every file (kFile), or readers that read file after file
  // (kShare): a taken-over reader can then lie about the later files of its
  // share too.
  // kNone: no reader process; the files are read here, and nothing written.
  enum class Isolation : unsigned char { kShare, kFile, kNone };
  Isolation isolation = Isolation::kShare;
  bool progress = false;    // a progress line on standard error
  bool failedOnly = false;  // only the reports of the files that failed go out
  Budgets budgets;
  // How many bytes of records done may wait for an earlier file before only
  // the file whose turn it is is taken: covers and pictures can be large.
  std::size_t maxWaitingBytes = std::size_t{256} << 20;
};

}  // namespace tagprobe
