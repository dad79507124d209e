#include "command/tool.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <optional>
#include <string>

#include "command/options.h"
#include "command/process_setup.h"
#include "common/diagnostics.h"
#include "inputs/path_source.h"
#include "isolation/sandbox.h"
#include "isolation/supervisor.h"
#include "isolation/termination.h"
#include "read/media_reader.h"
#include "report/progress_line.h"
#include "report/report_context.h"
#include "version.h"
#include "write/cover_export.h"
#include "write/output.h"
#include "write/protected_inputs.h"

namespace tagprobe {

namespace {

constexpr int kUsageError = 2;

// Writes TEXT to standard output and says whether it got there whole.
int printAndExit(const std::string& text) {
  if (writeAll(STDOUT_FILENO, text.data(), text.size()) == 0) return 0;
  std::cerr << formatDiagnostic("write error", errorText(errno)) << std::flush;
  return 1;
}

std::string versionText() {
  const int abi = landlockAbi();
  return std::string("tagprobe ") + kVersion + "\nTagLib " + libraryVersion() +
         "\nreader isolation: worker process; Landlock " +
         (abi > 0 ? "ABI " + std::to_string(abi) : std::string("not available")) + "; seccomp " +
         (kernelHasSeccompFilter() ? "filter" : "not available") + "\n";
}

// The directory covers (or pictures) go to, checked before anything is read.
struct Covers {
  UniqueFd dir;
  std::string shown;
  std::string error;
};

Covers openCovers(const std::optional<std::string>& dir) {
  Covers covers;
  if (!dir) return covers;
  const std::string& path = *dir;
  covers.dir = UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!covers.dir || ::faccessat(covers.dir.get(), ".", W_OK | X_OK, AT_EACCESS) != 0) {
    covers.error = errorText(errno);
    return covers;
  }
  covers.shown = path.empty() || path.back() == '/' ? path : path + "/";
  return covers;
}

// N readers, or for 0 one per CPU this process may run on.
int jobsFor(int jobs) {
  if (jobs > 0) return jobs;
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (::sched_getaffinity(0, sizeof cpus, &cpus) != 0) return 1;
  return std::max(1, CPU_COUNT(&cpus));
}

}  // namespace

int runTool(int argc, char** argv) {
  openStandardDescriptors();
  setSignalDispositions();
  const ParsedOptions parsed = parseOptions(argc, argv);
  if (!parsed.error.empty()) {
    std::cerr << parsed.error << std::flush;
    return kUsageError;
  }
  const Options& options = parsed.options;
  if (options.help) return printAndExit(usageText());
  if (options.version) return printAndExit(versionText());
  handleTerminationSignals();
  // Whether each stream is a terminal is decided once, here, for the run.
  Diagnostics diagnostics(std::cerr, ::isatty(STDERR_FILENO) != 0);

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
  const bool streamed = options.recursive || options.files0From;
  PathSource source(std::vector<std::string>(options.paths.begin(), options.paths.end()),
                    options.recursive, std::move(list), mediaExtensions());

  FdOutputBuffer buffer(STDOUT_FILENO);
  std::ostream out(&buffer);
  const ReportFormat report(out, ::isatty(STDOUT_FILENO) != 0);
  const ProtectedInputs inputs(options.paths.data(), static_cast<int>(options.paths.size()));
  CoverTarget target;
  target.dir = covers.dir ? covers.dir.get() : AT_FDCWD;
  target.inputs = &inputs;
  target.shownDir = covers.shown;
  if (streamed) {
    target.mightBeInput = [&source](const std::string& name) {
      return source.hasMediaExtension(name);
    };
  }
  target.enabled = !options.noCovers;
  // Progress on a terminal, when the report goes elsewhere, unless told.
  const bool progressShown = options.progress == Options::Progress::kOn ||
                             (options.progress == Options::Progress::kAuto &&
                              ::isatty(STDERR_FILENO) && !::isatty(STDOUT_FILENO));
  std::optional<ProgressLine> progress;
  if (progressShown) progress.emplace(STDERR_FILENO, source.knownCount());
  // Pictures are guarded as covers are.
  std::optional<CoverTarget> pictureTarget;
  if (options.picturesDir) {
    pictureTarget.emplace(target);
    pictureTarget->dir = pictures.dir.get();
    pictureTarget->shownDir = pictures.shown;
    pictureTarget->enabled = true;
  }
  const ReportContext context{
      report, diagnostics, target, options.json, progress ? &*progress : nullptr, pictureTarget};
  diagnostics.beforeEach([&] {
    out.flush();
    if (progress) progress->erase();
  });
  // Pictures are read with the details JSON asks for.
  superviseFileLoop(source, context, options.json || options.picturesDir.has_value(),
                    jobsFor(options.jobs));
  out.flush();
  progress.reset();
  diagnostics.beforeEach(nullptr);
  if (buffer.error() != 0) diagnostics.failed("write error", errorText(buffer.error()));
  return diagnostics.exitStatus();
}

}  // namespace tagprobe
