// The command line: options first, then the paths.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tagprobe {

struct Options {
  bool help = false;
  bool version = false;
  bool json = false;
  bool recursive = false;
  std::optional<std::string> files0From;  // a list of NUL-separated paths; "-" for standard input
  std::optional<std::string> coversDir;   // where covers go instead of the working directory
  bool noCovers = false;
  std::optional<std::string> picturesDir;  // where every embedded picture goes, when asked
  enum class Progress : unsigned char { kAuto, kOn, kOff } progress = Progress::kAuto;
  // --check: each stream's structure walked, or (--check=full) every frame
  // decoded.
  enum class Check : unsigned char { kNone, kStructure, kFull } check = Check::kNone;
  int jobs = 1;                   // readers at once; 0 for one per CPU the process may run on
  bool isolationPerFile = false;  // a fresh reader for every file
  std::optional<std::chrono::nanoseconds> cpuBudget;   // CPU time a file may take
  std::optional<std::chrono::nanoseconds> wallBudget;  // time a file may take to be read
  std::vector<const char*> paths;                      // every argument after the options
  bool pathsAfterDashes = false;                       // "--" ended the options
};

// Parses ARGV as getopt_long does, stopping at the first argument that is not
// an option or after "--": everything after is a path, even one that starts
// with "-". Returns the options, or a message for standard error (ending in
// the hint to --help) when the command line is wrong.
struct ParsedOptions {
  Options options;
  std::string error;  // empty when the command line is fine
};
ParsedOptions parseOptions(int argc, char** argv);

// The text of --help.
std::string usageText();

// Whether ARGUMENT spells one of the tool's options as the command line takes
// them: "-r", "--json", "--jobs=4", "-j4", or "--".
bool spellsOption(std::string_view argument);

// REASON, why PATH could not be opened, with " (options come before the
// first FILE)" when it is that PATH names nothing and spells an option.
std::string withOptionHint(std::string reason, std::string_view path);

}  // namespace tagprobe
