/*
 * Turns the command line into an Options value, or into one finished error text, and holds the
 * help text. One table of long names drives getopt_long and also supplies the names quoted in
 * error messages, so both follow from a single edit. Each option is checked and stored as it is
 * met, and the first bad one ends the parse. What remains becomes the paths, and only then are
 * options tested against each other, so a conflict is found whatever order they came in.
 */
#include "command/options.h"

#include <getopt.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/diagnostics.h"
#include "common/run_config.h"
#include "report/field_list.h"

namespace tagprobe {

namespace {

// The values getopt_long returns for options that have no short letter. They start at 256, above
// anything a char can hold, so none can be mistaken for a letter such as 'h' or for the '?' and
// ':' that getopt_long returns for errors.
enum LongOnly : std::uint16_t {
  kVersion = 256,
  kJson,
  kFiles0From,
  kCovers,
  kNoCovers,
  kProgress,
  kNoProgress,
  kCpuBudget,
  kWallBudget,
  kIsolation,
  kPictures,
  kCheck,
  kCsv,
  kTsv,
  kFields,
  kFailed,
  kExclude,
  kInclude,
  kSummary,
};

// An option with a short form carries that letter as its value, so "-r" and "--recursive" reach
// the same case in parseOptions. The null flag pointers make getopt_long return the value instead
// of storing it. The last row, all zeros, marks the end for getopt_long; the loops here that walk
// the table skip it by its null name.
constexpr option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersion},
    {"json", no_argument, nullptr, kJson},
    {"csv", no_argument, nullptr, kCsv},
    {"tsv", no_argument, nullptr, kTsv},
    {"fields", required_argument, nullptr, kFields},
    {"failed", no_argument, nullptr, kFailed},
    {"summary", no_argument, nullptr, kSummary},
    {"exclude", required_argument, nullptr, kExclude},
    {"include", required_argument, nullptr, kInclude},
    {"recursive", no_argument, nullptr, 'r'},
    {"follow", no_argument, nullptr, 'L'},
    {"jobs", required_argument, nullptr, 'j'},
    {"files0-from", required_argument, nullptr, kFiles0From},
    {"covers", optional_argument, nullptr, kCovers},
    {"no-covers", no_argument, nullptr, kNoCovers},
    {"progress", no_argument, nullptr, kProgress},
    {"no-progress", no_argument, nullptr, kNoProgress},
    {"cpu-budget", required_argument, nullptr, kCpuBudget},
    {"wall-budget", required_argument, nullptr, kWallBudget},
    {"isolation", required_argument, nullptr, kIsolation},
    {"pictures", required_argument, nullptr, kPictures},
    {"check", optional_argument, nullptr, kCheck},
    {nullptr, 0, nullptr, 0},
};

constexpr char kHint[] = "Try 'tagprobe --help' for more information.\n";

// Joins the message and the hint into the text for an error of one line. The "extra operand" error
// is put together by hand instead, because a second line has to stand between the two.
std::string withHint(const std::string& message) { return formatDiagnostic(message) + kHint; }

// A budget in seconds, as "10" or "0.5": more than nothing, at most a day.
// One shorter than the clock's nanosecond would be nothing once rounded.
std::optional<std::chrono::nanoseconds> budgetSeconds(const char* text) {
  // strtod leaves end at the first character it did not use, so "10s" is refused by the test on
  // *end. errno is cleared first because strtod sets it on a range error but does not reset it on
  // success.
  char* end = nullptr;
  errno = 0;
  const double seconds = std::strtod(text, &end);
  // Written as !(seconds > 0) so that "nan", which strtod accepts, is refused too: every
  // comparison with it is false. "inf" falls to the upper bound, which also keeps the count of
  // nanoseconds, at most 86400 times 10^9, well within 64 bits.
  if (*text == '\0' || *end != '\0' || errno != 0 || !(seconds > 0) || seconds > 86400) {
    return std::nullopt;
  }
  // duration_cast drops the fraction: "0.5" becomes 500000000 ns, while "0.0000000001" is a tenth
  // of a nanosecond and becomes 0, which the next test refuses.
  const auto budget =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
  if (budget.count() <= 0) return std::nullopt;
  return budget;
}

// The full name of the long option that getopt_long reports as VALUE.
std::string longName(int value) {
  // A short letter works as well where the option has a long form: 'j' gives "--jobs". A value
  // that is not in the table gives an empty string, which wrongOption uses to tell an unknown
  // letter from a known long option.
  for (const option& known : kLongOptions) {
    if (known.name != nullptr && known.val == value) return std::string("--") + known.name;
  }
  return {};
}

// What is wrong with an option, worded as getopt_long words it: RESULT and
// optopt as it left them, WORD the argument it stopped at. An error in a long
// option always ends the word, so WORD is that option as given; a short one
// may be inside a cluster, and is named by its letter.
std::string wrongOption(int result, const char* word) {
  const std::string_view given(word);
  const bool longForm = given.substr(0, 2) == "--";
  // The leading ':' in the option string makes getopt_long return ':' here rather than '?'. For a
  // long option optopt holds its table value, so "--job" as the last word is reported by its full
  // name, "--jobs".
  if (result == ':') {
    // Only the last argument can lack its value, so WORD is the option.
    if (longForm) return "option '" + longName(::optopt) + "' requires an argument";
    return std::string("option requires an argument -- '") + static_cast<char>(::optopt) + "'";
  }
  // getopt_long leaves optopt at 0 when it could not settle on one long name, which sets this case
  // apart from a known option given a value it does not take.
  if (::optopt == 0 && longForm) {
    // A name getopt_long did not find, or found the start of more than one.
    std::string_view name = given.substr(2);
    // Cuts off a value, so "--no=x" is looked up as "no".
    name = name.substr(0, name.find('='));
    std::string candidates;
    int matches = 0;
    for (const option& known : kLongOptions) {
      // Repeats getopt_long's own prefix matching to list the candidates. For "--no" both
      // "no-covers" and "no-progress" begin that way, so matches is 2 and both are named, in table
      // order. A name nothing begins with leaves matches at 0 and is reported as unrecognized.
      if (known.name != nullptr && std::string_view(known.name).substr(0, name.size()) == name) {
        candidates += std::string(" '--") + known.name + "'";
        ++matches;
      }
    }
    if (matches > 1) {
      return "option '" + std::string(word) + "' is ambiguous; possibilities:" + candidates;
    }
    return "unrecognized option '" + std::string(word) + "'";
  }
  // A long option given a value it takes none of leaves its value in optopt;
  // a short option is refused only for a letter that is none of ours.
  const std::string named = longName(::optopt);
  if (!named.empty() && longForm) return "option '" + named + "' doesn't allow an argument";
  return std::string("invalid option -- '") + static_cast<char>(::optopt) + "'";
}

}  // namespace

// A refused command line returns at once with error set and options only partly filled, so a
// caller has to look at error before it uses options. The parse runs on getopt's global variables
// and may reorder argv, so two calls must not overlap.
ParsedOptions parseOptions(int argc, char** argv) {
  ParsedOptions parsed;
  Options& options = parsed.options;
  // Options anywhere among the paths, as GNU tools take them: getopt_long
  // moves the paths after the options, in their order, and stops at "--";
  // with POSIXLY_CORRECT set it stops at the first path instead. ":": a
  // missing argument is told apart from an unknown option, for short and
  // long options alike. The messages are ours, not getopt's, which would
  // name the program by however it was called.
  ::opterr = 0;
  ::optind = 0;  // 0, not 1: getopt reads POSIXLY_CORRECT afresh for each parse
  for (;;) {
    int index = -1;
    const int option = ::getopt_long(argc, argv, ":hrLj:", kLongOptions, &index);
    // At the end of the options optind stands at the first path, which is where the loop after
    // this one starts.
    if (option == -1) break;
    // Null only for an optional value not given, which --check and --covers
    // alone take.
    const char* const value = ::optarg != nullptr ? ::optarg : "";
    switch (option) {
      case 'h':
        // Help and version only set a flag and the parse goes on, so a wrong option after --help
        // is still an error.
        options.help = true;
        break;
      case kVersion:
        options.version = true;
        break;
      case kJson:
        options.json = true;
        break;
      case kExclude:
      case kInclude:
        // "--exclude=" passes getopt_long as a given but empty value, so it has to be refused
        // here. Both options share the case, and longName puts the right one into the message.
        if (*value == '\0') {
          parsed.error = withHint(longName(option) + " needs a GLOB");
          return parsed;
        }
        (option == kExclude ? options.exclude : options.include).push_back(value);
        break;
      case kSummary:
        options.summary = true;
        break;
      case kFailed:
        options.failed = true;
        break;
      case kCsv:
        options.csv = true;
        break;
      case kTsv:
        options.tsv = true;
        break;
      case kFields: {
        std::string error;
        // Parsed here only to refuse a bad list while the command line is being read. The
        // resulting fields are dropped and the text itself is kept. An empty result is what
        // signals the error.
        if (parseFields(value, error).empty()) {
          parsed.error = withHint("invalid --fields: " + error);
          return parsed;
        }
        options.fields = value;
        break;
      }
      case 'L':
        options.follow = true;
        break;
      case 'r':
        options.recursive = true;
        break;
      case 'j': {
        char* end = nullptr;
        errno = 0;
        const long jobs = std::strtol(value, &end, 10);
        // Refuses an empty value, trailing characters as in "4x", and numbers out of range,
        // whether for long (through errno) or for kMaxJobs. 0 passes, as the help text gives it a
        // meaning. The range is tested before the value is narrowed to int.
        if (*value == '\0' || *end != '\0' || errno != 0 || jobs < 0 || jobs > kMaxJobs) {
          parsed.error = withHint("invalid number of jobs: '" + std::string(value) + "'");
          return parsed;
        }
        options.jobs = static_cast<int>(jobs);
        break;
      }
      case kFiles0From:
        options.files0From = value;
        break;
      case kCovers:
        // A later plain --covers leaves a folder given earlier in place, since coversDir is
        // written only when a value came with the option.
        options.covers = true;
        // The folder only as --covers=DIR: a word after --covers is a file.
        if (::optarg != nullptr) options.coversDir = std::string(::optarg);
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
      case kIsolation: {
        const std::string kind = value;
        // All three words are checked before the mapping below, so its last branch can only mean
        // "share". If the option is repeated, the last one counts.
        if (kind != "file" && kind != "share" && kind != "none") {
          parsed.error =
              withHint("invalid isolation: '" + kind + "' (it is 'share', 'file' or 'none')");
          return parsed;
        }
        options.isolation = kind == "file"   ? Options::Isolation::kFile
                            : kind == "none" ? Options::Isolation::kNone
                                             : Options::Isolation::kShare;
        break;
      }
      case kCpuBudget:
      case kWallBudget: {
        const auto budget = budgetSeconds(value);
        // Past this test budget holds a value above zero, which goes to whichever of the two
        // options was given.
        if (!budget) {
          parsed.error = withHint("invalid budget: '" + std::string(value) + "'");
          return parsed;
        }
        (option == kCpuBudget ? options.cpuBudget : options.wallBudget) = budget;
        break;
      }
      case kPictures:
        options.picturesDir = value;
        break;
      case kCheck: {
        // Plain "--check" means "structure", but "--check=" gives an empty level and is refused.
        // As the value is optional, it must be joined with '=': in "--check full" the word "full"
        // is taken as a path.
        const std::string level = ::optarg != nullptr ? value : "structure";
        if (level != "structure" && level != "full") {
          parsed.error = withHint("invalid check: '" + level + "' (it is 'structure' or 'full')");
          return parsed;
        }
        options.check = level == "full" ? Options::Check::kFull : Options::Check::kStructure;
        break;
      }
      default:
        // Both '?' and ':' arrive here. optind has to be read before getopt_long runs again, since
        // the word passed on is found from it.
        parsed.error = withHint(wrongOption(option, argv[::optind - 1]));
        return parsed;
    }
  }
  // By now the paths stand together at the end of argv, in the order given, and a "--" has been
  // stepped over. Finding none is not an error at this point.
  for (int i = ::optind; i < argc; ++i) options.paths.push_back(argv[i]);
  // One chain, so only the first conflict found is reported. It is also tested when help or
  // version was asked for.
  if (options.files0From && !options.paths.empty()) {
    parsed.error = formatDiagnostic("extra operand '" + std::string(options.paths.front()) + "'") +
                   "file operands cannot be combined with --files0-from\n" + kHint;
  } else if (options.covers && options.noCovers) {
    parsed.error = withHint("--covers and --no-covers cannot be combined");
  } else if (options.isolation == Options::Isolation::kNone &&
             (options.covers || options.picturesDir)) {
    // Read in this process, a parser a file took over could write whatever
    // this process may: it may write no file at all.
    parsed.error = withHint("--isolation=none writes no file: it takes no --covers or --pictures");
  } else if (int{options.json} + int{options.csv} + int{options.tsv} > 1) {
    parsed.error = withHint("only one of --json, --csv and --tsv can be given");
  } else if (options.fields && !options.json && !options.csv && !options.tsv) {
    parsed.error = withHint("--fields needs --csv, --tsv or --json");
  }
  return parsed;
}

// Plain text kept by hand: nothing here is built from kLongOptions or from the constants behind
// the defaults and limits. An option added to the table, a new field name or a changed default has
// to be written here as well. Descriptions start after 25 characters, and a backslash meant for
// the reader is doubled in the source.
std::string usageText() {
  return "Usage: tagprobe [OPTION]... [FILE]...\n"
         "  or:  tagprobe [OPTION]... --files0-from=F\n"
         "Print the tags and audio properties of media files, read through TagLib.\n"
         "Files with an MP4 tag also get grouping, composer, disk and bpm, and their\n"
         "cover is saved to a file named TITLE_ARTIST_ALBUM.\n"
         "\n"
         "Options may come before, between and after the FILEs; after \"--\" every\n"
         "argument is a FILE. With POSIXLY_CORRECT set, options end at the first FILE.\n"
         "A FILE of - reads standard input, a file or a stream of up to 2 GiB.\n"
         "  -j, --jobs=N           read N files at once, in N sandboxed readers; 0 (the\n"
         "                         default) for one per CPU the process may use, as\n"
         "                         its affinity and its cgroup's CPU quota allow;\n"
         "                         the report is the same whatever N\n"
         "  -r, --recursive        walk directories: report the media files beneath\n"
         "                         them, in byte order of their names, and links to\n"
         "                         files that lead beneath the directory walked\n"
         "  -L, --follow           follow every symbolic link a walk finds, to a file\n"
         "                         or a directory, wherever it leads\n"
         "      --files0-from=F    read the files from F, separated by NUL bytes;\n"
         "                         F of - reads standard input\n"
         "      --json             one JSON object per file, on a line of its own\n"
         "      --csv              a CSV table (RFC 4180): a header row, then a row per\n"
         "                         file\n"
         "      --tsv              the same as tab-separated values, with \\t \\n \\r \\\\\n"
         "                         escaped\n"
         "      --fields=LIST      the columns of --csv and --tsv, and the keys of\n"
         "                         --json: JSON names (path, format, title, artist,\n"
         "                         album, year, track, genre, comment, grouping,\n"
         "                         composer, disk, bpm, cover, bitrate, sampleRate,\n"
         "                         channels, lengthMs, bitsPerSample, codec,\n"
         "                         lossless, bitrateMode, recognised, pathBytes,\n"
         "                         errors, warnings) and property keys\n"
         "                         (ALBUMARTIST, ...), separated by commas. Default:\n"
         "                         path,format,title,artist,album,year,track,genre,\n"
         "                         lengthMs,bitrate,sampleRate,channels,errors\n"
         "      --exclude=GLOB     leave out what a walk or a list finds whose name, or\n"
         "                         path below the folder walked when GLOB has a '/',\n"
         "                         matches GLOB ('*' and '?' stop at '/', '**' does\n"
         "                         not; a trailing '/' matches folders only, which\n"
         "                         are then not walked); repeatable. A FILE argument\n"
         "                         it matches is left out with a warning\n"
         "      --include=GLOB     keep only the files that match one GLOB, as for\n"
         "                         --exclude; repeatable\n"
         "      --failed           print only the reports of the files that failed\n"
         "                         (text, JSON objects or rows); the exit status is\n"
         "                         the same\n"
         "      --summary          at the end, on standard error: the files reported,\n"
         "                         those that failed by reason, the warnings, the\n"
         "                         files by format, the playing time and the bytes of\n"
         "                         the files read; one JSON object with --json\n"
         "      --covers[=DIR]     write covers, into DIR or else the working directory.\n"
         "                         Without it only the text report of FILE arguments\n"
         "                         writes them (into the working directory); --json,\n"
         "                         --csv, --tsv, --failed, -r and --files0-from\n"
         "                         write none\n"
         "      --no-covers        write no covers, and print no cover lines\n"
         "      --pictures=DIR     write every picture of every file into DIR, as\n"
         "                         PATH.N.EXT with each '/' of PATH written %2F\n"
         "      --progress         show progress on standard error: files done of how\n"
         "                         many (a walk or a list counted ahead), the rate\n"
         "                         and the time left\n"
         "      --no-progress      never show progress (the default unless standard\n"
         "                         error is a terminal and standard output is not)\n"
         "      --isolation=WHAT   share: each reader reads file after file (the\n"
         "                         default); file: a fresh reader for every file, for\n"
         "                         files from untrusted hands; none: read the files in\n"
         "                         this process, where no reader can start, writing\n"
         "                         no cover or picture\n"
         "      --check            check each file's stream without decoding it: walk\n"
         "                         what its format's structure says must be there, and\n"
         "                         fail the files with a fault, which is named\n"
         "      --check=full       the same, and decode every frame too\n"
         "      --cpu-budget=S     give up on a file after S seconds of CPU time\n"
         "                         (default 10; 120 with --check=full)\n"
         "      --wall-budget=S    give up on a file not read within S seconds, as on\n"
         "                         a share that stopped answering (default 30; 300\n"
         "                         with --check=full)\n"
         "  -h, --help             print this help and exit\n"
         "      --version          print the version, the TagLib version and the\n"
         "                         isolation this kernel gives the reader, and exit\n"
         "\n"
         "Exit status: 0 when every file was reported and every cover and picture\n"
         "written, 1 when any was not (with --check, a stream with a fault too), 2\n"
         "for a wrong command line; --failed, --summary, --progress, -j and the\n"
         "output format change nothing.\n";
}

}  // namespace tagprobe
