// The command line: options and paths, as GNU tools take them.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tagprobe {

struct Options {
  std::optional<std::chrono::nanoseconds> cpuBudget;   // CPU time a file may take
  std::optional<std::chrono::nanoseconds> wallBudget;  // time a file may take to be read
  std::vector<const char*> paths;                      // every argument that is no option
  std::vector<std::string> exclude;                    // --exclude=GLOB, in order
  std::vector<std::string> include;                    // --include=GLOB, in order
  std::optional<std::string> fields;                   // --fields=LIST, checked
  std::optional<std::string> files0From;   // a list of NUL-separated paths; "-" for standard input
  std::optional<std::string> coversDir;    // where covers go instead of the working directory
  std::optional<std::string> picturesDir;  // where every embedded picture goes, when asked
  int jobs = 0;                            // readers at once; 0 for one per CPU the process may use
  bool help = false;
  bool version = false;
  bool json = false;
  bool csv = false;
  bool tsv = false;
  bool recursive = false;
  bool follow = false;  // -L: a walk follows every link
  bool covers = false;  // --covers or --covers=DIR: covers in any mode
  bool noCovers = false;
  bool summary = false;  // a summary on standard error at the end
  bool failed = false;   // only the reports of the files that failed
  enum class Progress : unsigned char { kAuto, kOn, kOff } progress = Progress::kAuto;
  // --check: each stream's structure walked, or (--check=full) every frame
  // decoded.
  enum class Check : unsigned char { kNone, kStructure, kFull } check = Check::kNone;
  // share: readers that read file after file; file: a fresh reader for
  // every file; none: no reader process, the files read in this one, which
  // may then write nothing.
  enum class Isolation : unsigned char { kShare, kFile, kNone } isolation = Isolation::kShare;
};

// Parses ARGV as getopt_long does: options anywhere among the paths, every
// argument after "--" a path, even one that starts with "-"; with
// POSIXLY_CORRECT in the environment, every argument from the first path on.
// ARGV is reordered as getopt_long reorders it. Returns the options, or a
// message for standard error (ending in the hint to --help) when the command
// line is wrong.
struct ParsedOptions {
  Options options;
  std::string error;  // empty when the command line is fine
};
ParsedOptions parseOptions(int argc, char** argv);

// The text of --help.
std::string usageText();

}  // namespace tagprobe
