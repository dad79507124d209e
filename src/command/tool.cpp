#include "command/tool.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "command/options.h"
#include "command/process_setup.h"
#include "command/run_loop.h"
#include "command/usable_cpus.h"
#include "common/diagnostics.h"
#include "common/fd_io.h"
#include "common/run_config.h"
#include "inputs/path_source.h"
#include "inputs/standard_input.h"
#include "read/media_reader.h"
#include "reader/sandbox.h"
#include "report/field_list.h"
#include "report/progress_line.h"
#include "report/run_summary.h"
#include "stream/av_library.h"
#include "supervision/child_process.h"
#include "supervision/termination.h"
#include "version.h"
#include "write/cover_export.h"
#include "write/output.h"
#include "write/protected_inputs.h"

namespace tagprobe {

namespace {

// Also returned when an output folder or the path list cannot be opened, not just for a malformed
// command line.
constexpr int kUsageError = 2;

// Writes TEXT to standard output and says whether it got there whole.
int printAndExit(const std::string& text) {
  // Goes straight to the descriptor, so a failed write is known here and can become status 1;
  // errno is read before another call can change it.
  if (writeAll(STDOUT_FILENO, text.data(), text.size()) == 0) return 0;
  std::cerr << formatDiagnostic("write error", errorText(errno)) << std::flush;
  return 1;
}

// What --version says of how files are read.
std::string isolationText(Options::Isolation isolation) {
  if (isolation == Options::Isolation::kNone) {
    return "none, the files read in the tool's own process, which writes nothing but its "
           "report";
  }
  return std::string(isolation == Options::Isolation::kFile ? "a worker process per file"
                                                            : "worker processes") +
         ", forked from a zygote started afresh, handed their files open, " +
         (kernelHasEmptyRoot() ? "in an empty root" : "with every path in sight");
}

std::string versionText(const Options& options) {
  const int abi = landlockAbi();
  return std::string("tagprobe ") + kVersion + "\nTagLib " + libraryVersion() +
         "\nreader isolation: " + isolationText(options.isolation) + "; Landlock " +
         (abi > 0 ? "ABI " + std::to_string(abi) : std::string("not available")) + "; seccomp " +
         (kernelHasSeccompFilter() ? "filter" : "not available") + "\n";
}

// A folder covers or pictures go to, checked before anything is read.
struct Covers {
  UniqueFd dir;
  // Empty both on success and when no folder was asked for. It has to be tested before the
  // descriptor is used, since a folder that opened but failed the access check leaves both set.
  std::string error;
};

Covers openCovers(const std::optional<std::string>& dir) {
  Covers covers;
  if (!dir) return covers;
  const std::string& path = *dir;
  covers.dir = UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Creating a file in a folder takes write and search permission, tested for the effective user.
  // The short circuit leaves errno from whichever call failed.
  if (!covers.dir || ::faccessat(covers.dir.get(), ".", W_OK | X_OK, AT_EACCESS) != 0) {
    covers.error = errorText(errno);
    return covers;
  }
  return covers;
}

// N readers, or for 0 one per CPU this process may use.
int jobsFor(int jobs) { return jobs > 0 ? jobs : usableCpus(); }

// The run as the options and the surroundings make it; whether each stream
// is a terminal is decided here, once.
RunConfig runConfig(const Options& options) {
  RunConfig config;
  config.output = options.json  ? RunConfig::Output::kJson
                  : options.csv ? RunConfig::Output::kCsv
                  : options.tsv ? RunConfig::Output::kTsv
                                : RunConfig::Output::kText;
  config.fields = options.fields.value_or("");
  // What the text report shows is read for every file; the rest only when
  // it is shown: the whole JSON object, or a property asked for by name.
  config.depth = ReadDepth::kReport;
  std::string unused;
  if ((options.json && !options.fields) ||
      (options.fields && needsProperties(parseFields(*options.fields, unused)))) {
    config.depth = ReadDepth::kEverything;
  }
  if (options.picturesDir) config.depth = ReadDepth::kPictures;
  config.stdoutIsTerminal = ::isatty(STDOUT_FILENO) != 0;
  config.stderrIsTerminal = ::isatty(STDERR_FILENO) != 0;
  // Covers into the working folder are the plain report's: a run of file
  // arguments with the text report. Every other mode writes them only when
  // asked, so that a walk or a JSON run leaves the working folder as it was.
  const bool plainReport = !options.json && !options.csv && !options.tsv && !options.recursive &&
                           !options.files0From && !options.failed;
  config.covers = !options.noCovers && (plainReport || options.covers) &&
                  options.isolation != Options::Isolation::kNone;
  const auto shown = [](const std::string& path) {
    return path.empty() || path.back() == '/' ? path : path + "/";
  };
  if (options.coversDir) config.coversShown = shown(*options.coversDir);
  config.pictures = options.picturesDir.has_value();
  if (options.picturesDir) config.picturesShown = shown(*options.picturesDir);
  config.jobs = jobsFor(options.jobs);
  config.isolation = options.isolation == Options::Isolation::kFile ? RunConfig::Isolation::kFile
                     : options.isolation == Options::Isolation::kNone
                         ? RunConfig::Isolation::kNone
                         : RunConfig::Isolation::kShare;
  // Progress on a terminal, when the report goes elsewhere, unless told.
  config.progress = options.progress == Options::Progress::kOn ||
                    (options.progress == Options::Progress::kAuto && config.stderrIsTerminal &&
                     !config.stdoutIsTerminal);
  if (options.check != Options::Check::kNone) {
    config.check =
        options.check == Options::Check::kFull ? CheckLevel::kFull : CheckLevel::kStructure;
  }
  // Decoding a long file takes seconds where reading it takes milliseconds.
  if (config.check == CheckLevel::kFull) {
    config.budgets.cpu = std::chrono::seconds(120);
    config.budgets.wall = std::chrono::seconds(300);
  }
  config.failedOnly = options.failed;
  if (options.cpuBudget) config.budgets.cpu = *options.cpuBudget;
  if (options.wallBudget) config.budgets.wall = *options.wallBudget;
  return config;
}

std::size_t terminalColumns(int fd) {
  winsize size = {};
  // The call can succeed and still report zero columns, so that case takes the fallback of 80 too.
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

void writeText(int fd, const std::string& text) {
  if (!text.empty()) writeAll(fd, text.data(), text.size());
}

}  // namespace

int runTool(int argc, char** argv) {
  openStandardDescriptors();
  // Before anything is read: every helper is a fresh exec of this binary.
  holdOwnImage();
  setSignalDispositions();
  const ParsedOptions parsed = parseOptions(argc, argv);
  if (!parsed.error.empty()) {
    std::cerr << parsed.error << std::flush;
    return kUsageError;
  }
  const Options& options = parsed.options;
  if (options.help) return printAndExit(usageText());
  if (options.version) return printAndExit(versionText(options));
  handleTerminationSignals();
  const RunConfig config = runConfig(options);
  Diagnostics diagnostics(std::cerr, config.stderrIsTerminal);
  // A full check decodes through FFmpeg, whose libraries must be there:
  // loaded now, before this process may confine itself (loading opens
  // files), so that a run that cannot decode says so before it reads. The
  // zygote loads them for its readers itself, and a run that reads here,
  // where no reader can start, before it confines itself.
  if (config.check == CheckLevel::kFull) {
    const char* whyNot = nullptr;
    if (!loadAvLibrary(&whyNot)) {
      diagnostics.failed("--check=full", whyNot ? whyNot : "FFmpeg cannot be loaded");
      return kUsageError;
    }
  }

  const Covers covers = openCovers(options.coversDir);
  if (!covers.error.empty()) {
    diagnostics.fileFailed(options.coversDir.value_or(""), covers.error);
    return kUsageError;
  }
  const Covers pictures = openCovers(options.picturesDir);
  if (!pictures.error.empty()) {
    diagnostics.fileFailed(options.picturesDir.value_or(""), pictures.error);
    return kUsageError;
  }
  UniqueFd list;
  if (options.files0From) {
    const std::string& from = *options.files0From;
    list = UniqueFd(from == "-" ? ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3)
                                : ::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!list) {
      diagnostics.fileFailed(from, errorText(errno));
      return kUsageError;
    }
  }
  // "-" reads standard input, made a file before the run when it is none.
  StandardInput standardInput;
  if (std::any_of(options.paths.begin(), options.paths.end(),
                  [](std::string_view path) { return path == kStandardInputPath; })) {
    standardInput = standardInputAsFile(STDIN_FILENO);
  }
  // Covers never replace the list, nor what standard input reads.
  const std::vector<std::pair<dev_t, ino_t>> readsFrom = regularFilesOf({STDIN_FILENO, list.get()});
  const bool streamed = options.recursive || options.files0From;
  PathSource source(std::vector<std::string>(options.paths.begin(), options.paths.end()),
                    options.recursive, std::move(list), mediaExtensions(),
                    options.files0From.value_or(""), options.follow);

  source.filterWith(PathFilter(options.exclude, options.include));

  FdOutputBuffer buffer(STDOUT_FILENO);
  std::ostream out(&buffer);
  ProtectedInputs inputs(options.paths.data(), static_cast<int>(options.paths.size()));
  RunOutput output{out, diagnostics, {}, nullptr, STDERR_FILENO, {}, {}, {}, -1, {}};
  output.covers.dir = covers.dir ? covers.dir.get() : AT_FDCWD;
  output.covers.inputs = &inputs;
  output.covers.outputs = regularFilesOf({STDOUT_FILENO, STDERR_FILENO});
  output.covers.readsFrom = readsFrom;
  output.standardInput = standardInput.fd ? standardInput.fd.get() : -1;
  output.standardInputError = standardInput.error;
  if (streamed) {
    output.covers.mightBeInput = [&source](const std::string& name) {
      return source.hasMediaExtension(name);
    };
  }
  // Pictures are guarded as covers are.
  if (pictures.dir) {
    output.pictures = output.covers;
    output.pictures.dir = pictures.dir.get();
  }
  std::optional<ProgressLine> progress;
  std::optional<PathSource> counter;
  if (config.progress) {
    progress.emplace(source.knownCount(), [] { return terminalColumns(STDERR_FILENO); });
    output.progress = &*progress;
    // A walk or a list of unknown length is counted ahead: the same walk
    // again, or the list from its own open, when it is a file.
    if (source.knownCount() < 0) {
      const int listFd = source.listFd();
      UniqueFd listAgain;
      struct stat info = {};
      if (listFd >= 0 && ::fstat(listFd, &info) == 0 && S_ISREG(info.st_mode)) {
        listAgain = UniqueFd(
            ::open(("/proc/self/fd/" + std::to_string(listFd)).c_str(), O_RDONLY | O_CLOEXEC));
      }
      if (listFd < 0 || listAgain) {
        // Its listings are told from the run's by their keys.
        counter.emplace(std::vector<std::string>(options.paths.begin(), options.paths.end()),
                        options.recursive, std::move(listAgain), mediaExtensions(),
                        options.files0From.value_or(""), options.follow, PathSource::kKeyBit);
        counter->filterWith(PathFilter(options.exclude, options.include));
        output.counter = &*counter;
      }
    }
  }
  diagnostics.beforeEach([&] {
    out.flush();
    if (progress) writeText(STDERR_FILENO, progress->erase());
  });
  RunSummary summary;
  if (options.summary) output.summary = &summary;
  runLoop(source, config, output);
  out.flush();
  if (progress) writeText(STDERR_FILENO, progress->erase());
  diagnostics.beforeEach(nullptr);
  if (buffer.error() != 0) diagnostics.failed("write error", errorText(buffer.error()));
  // Last, after every diagnostic: the count of them is in it.
  if (options.summary) {
    summary.setWarnings(diagnostics.warnings());
    writeText(STDERR_FILENO, options.json ? summary.json() : summary.text());
  }
  // A list that could not be read at all is a list that cannot be used, as
  // one that cannot be opened is; one cut short is a failure of the run.
  if (source.listUnusable()) return kUsageError;
  return diagnostics.exitStatus();
}

}  // namespace tagprobe
