#include "command/options.h"

#include <getopt.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "common/diagnostics.h"

namespace tagprobe {

namespace {

enum LongOnly : std::uint16_t {
  kVersion = 256,
  kJson,
  kFiles0From,
  kCovers,
  kNoCovers,
  kProgress,
  kNoProgress,
  kPictures,
};

// As many readers as the supervisor can keep track of.
constexpr long kMaxJobs = 256;

constexpr option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersion},
    {"json", no_argument, nullptr, kJson},
    {"recursive", no_argument, nullptr, 'r'},
    {"jobs", required_argument, nullptr, 'j'},
    {"files0-from", required_argument, nullptr, kFiles0From},
    {"covers", required_argument, nullptr, kCovers},
    {"no-covers", no_argument, nullptr, kNoCovers},
    {"progress", no_argument, nullptr, kProgress},
    {"no-progress", no_argument, nullptr, kNoProgress},
    {"pictures", required_argument, nullptr, kPictures},
    {nullptr, 0, nullptr, 0},
};

constexpr char kHint[] = "Try 'tagprobe --help' for more information.\n";

std::string withHint(const std::string& message) { return formatDiagnostic(message) + kHint; }

}  // namespace

ParsedOptions parseOptions(int argc, char** argv) {
  ParsedOptions parsed;
  Options& options = parsed.options;
  // "+": options only before the first path; ":": a missing argument is told
  // apart from an unknown option. The messages are ours, not getopt's, which
  // would name the program by however it was called.
  ::opterr = 0;
  ::optind = 1;
  for (;;) {
    int index = -1;
    const int option = ::getopt_long(argc, argv, "+:hrj:", kLongOptions, &index);
    if (option == -1) break;
    switch (option) {
      case 'h':
        options.help = true;
        break;
      case kVersion:
        options.version = true;
        break;
      case kJson:
        options.json = true;
        break;
      case 'r':
        options.recursive = true;
        break;
      case 'j': {
        char* end = nullptr;
        errno = 0;
        const long jobs = std::strtol(::optarg, &end, 10);
        if (*::optarg == '\0' || *end != '\0' || errno != 0 || jobs < 0 || jobs > kMaxJobs) {
          parsed.error = withHint("invalid number of jobs: '" + std::string(::optarg) + "'");
          return parsed;
        }
        options.jobs = static_cast<int>(jobs);
        break;
      }
      case kFiles0From:
        options.files0From = ::optarg;
        break;
      case kCovers:
        options.coversDir = ::optarg;
        break;
      case kNoCovers:
        options.noCovers = true;
        break;
      case kProgress:
        options.progress = Options::Progress::kOn;
        break;
      case kNoProgress:
        options.progress = Options::Progress::kOff;
        break;
      case kPictures:
        options.picturesDir = ::optarg;
        break;
      case ':':
        // Only long options take an argument.
        parsed.error =
            withHint("option '" + std::string(argv[::optind - 1]) + "' requires an argument");
        return parsed;
      default: {
        // An unknown long option is named as given; an unknown short one as
        // the letter, as the GNU tools do.
        parsed.error =
            ::optopt != 0
                ? withHint(std::string("invalid option -- '") + static_cast<char>(::optopt) + "'")
                : withHint("unrecognized option '" + std::string(argv[::optind - 1]) + "'");
        return parsed;
      }
    }
  }
  for (int i = ::optind; i < argc; ++i) options.paths.push_back(argv[i]);
  if (options.files0From && !options.paths.empty()) {
    parsed.error = formatDiagnostic("extra operand '" + std::string(options.paths.front()) + "'") +
                   "file operands cannot be combined with --files0-from\n" + kHint;
  } else if (options.coversDir && options.noCovers) {
    parsed.error = withHint("--covers and --no-covers cannot be combined");
  }
  return parsed;
}

std::string usageText() {
  return "Usage: tagprobe [OPTION]... [FILE]...\n"
         "  or:  tagprobe [OPTION]... --files0-from=F\n"
         "Print the tags and audio properties of media files, read through TagLib.\n"
         "Files with an MP4 tag also get grouping, composer, disk and bpm, and their\n"
         "cover is saved to a file named TITLE_ARTIST_ALBUM.\n"
         "\n"
         "Options come before the first FILE; after \"--\" every argument is a FILE.\n"
         "  -j, --jobs=N           read N files at once, in N sandboxed readers; 0 for\n"
         "                         one per CPU (default 1); the report is the same\n"
         "  -r, --recursive        walk directories: report the media files beneath\n"
         "                         them, in byte order of their names\n"
         "      --files0-from=F    read the files from F, separated by NUL bytes;\n"
         "                         F of - reads standard input\n"
         "      --json             one JSON object per file, on a line of its own\n"
         "      --covers=DIR       write covers into DIR instead of the working directory\n"
         "      --no-covers        write no covers, and print no cover lines\n"
         "      --pictures=DIR     write every picture of every file into DIR, as\n"
         "                         PATH.N.EXT with each '/' of PATH written %2F\n"
         "      --progress         show progress on standard error\n"
         "      --no-progress      never show progress (the default unless standard\n"
         "                         error is a terminal and standard output is not)\n"
         "  -h, --help             print this help and exit\n"
         "      --version          print the version, the TagLib version and the\n"
         "                         isolation this kernel gives the reader, and exit\n"
         "\n"
         "Exit status: 0 when every file was reported and every cover and picture\n"
         "written, 1 when any was not, 2 for a wrong command line.\n";
}

}  // namespace tagprobe
