// Helpers shared by the tests: scratch folders, files, and running the tool.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

// A fresh folder under the system's temporary directory, removed with all it
// holds when the object goes.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // Names in the folder, sorted, without "." and "..".
  std::vector<std::string> list() const;

 private:
  std::string path_;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
bool exists(const std::string& path);

// The built tool. TAGPROBE_TEST_BINARY and TAGPROBE_TEST_FIXTURES in the
// environment override where the tool and the fixtures are.
std::string toolBinary();
// A file of the project's own, such as "README.md": from the checkout, or from
// TAGPROBE_TEST_SOURCE_DIR where a copy of the tests runs from elsewhere.
std::string sourceFile(const std::string& name);
// A committed fixture's path: tests/fixtures/NAME.
std::string fixture(const std::string& name);
// A bundled sample's path: samples/NAME.
std::string sample(const std::string& name);
// Copies fixture NAME into DIR as AS and returns the copy's path.
std::string copyFixture(const std::string& name, const TempDir& dir, const std::string& as);

struct RunResult {
  std::string out;
  std::string err;
  int status = -1;  // the exit status, or -1 when killed by a signal
  int signal = 0;   // the signal that ended the run, or 0
  bool timedOut = false;
  std::size_t outBytes = 0;  // with RunOptions::outTail, all standard output had
  std::size_t outLines = 0;  // and the newlines in it
};

// How the tool is run; the defaults suit most tests.
struct RunOptions {
  // Standard output goes to this file or device (/dev/full, say) instead of
  // being captured.
  std::string stdoutPath;
  // Captures standard output through a pipe whose reading end is closed after
  // READ_AT_MOST bytes, as `tagprobe ... | head -c N` would.
  bool stdoutToPipe = false;
  std::size_t readAtMost = static_cast<std::size_t>(-1);
  // Captures standard output through a pipe read to its end, keeping only
  // its last OUT_TAIL bytes in OUT and counting them all in OUT_BYTES (and
  // its lines in OUT_LINES): for runs whose report is gigabytes.
  std::size_t outTail = 0;
  // Captures standard output through a terminal (a pseudo-terminal in raw
  // mode, so that its bytes arrive unchanged).
  bool stdoutToTerminal = false;
  // Standard error goes to a terminal too (a pseudo-terminal in raw mode),
  // while standard output goes where it would otherwise.
  bool stderrToTerminal = false;
  // Standard error goes where standard output goes, as with 2>&1; ERR of the
  // result is then empty.
  bool stderrToStdout = false;
  // Standard input comes from this file instead of /dev/null.
  std::string stdinPath;
  // It comes through a pipe that is fed that file's bytes instead.
  bool stdinThroughPipe = false;
  // The run is killed after this long and marked timed out.
  int timeoutSeconds = 20;
  // Caps the user's processes (RLIMIT_NPROC), which binds only users other
  // than root; -1 leaves the limit alone.
  int processLimit = -1;
  // Caps the tool's address space (RLIMIT_AS), in bytes, as `prlimit --as`
  // does; -1 leaves the limit alone.
  long long addressSpaceLimit = -1;
  // Caps the size of files the tool writes (RLIMIT_FSIZE), in bytes; -1
  // leaves the limit alone.
  long long fileSizeLimit = -1;
  // Caps the descriptors the tool may have open (RLIMIT_NOFILE), as
  // `ulimit -n` does; -1 leaves the limit alone.
  int openFileLimit = -1;
  // The one CPU the tool may run on, as `taskset -c N` sets it; -1 leaves
  // its CPUs alone.
  int onlyCpu = -1;
  // Descriptors beyond the standard ones that the tool starts with, each
  // open for appending to a file, as `tagprobe ... 3>>log` leaves them.
  std::vector<std::pair<int, std::string>> appendingDescriptors;
  // Standard descriptors (0, 1, 2) the tool starts with closed.
  std::vector<int> closedAtStart;
  // Signals the tool starts with ignored, as a careless caller may leave them.
  std::vector<int> ignoredSignals;
  // NAME=VALUE settings added to the environment.
  std::vector<std::string> environment;
  // Called with the tool's pid while it runs, before its output is read. The
  // tool leads a process group of its own, so -PID names it and its worker.
  std::function<void(pid_t pid)> whileRunning;
};

// Runs the built tool with ARGS in the working directory CWD. In the no-worker
// mode (below) every run gets the no-worker hook, and reads its files in the
// tool's own process (--isolation=none) unless it names its own isolation or
// asks for no process at all (a process limit of 0), to see what a run does
// where no reader can start.
RunResult runTool(const std::vector<std::string>& args, const std::string& cwd,
                  const RunOptions& options = {});

// Environment settings that load the test-only hook library into the tool: its
// file type resolver crashes the process on any file named *.crash.
std::vector<std::string> crashHook();

// Environment settings that load the test-only attack library into the tool:
// its file type resolver tries ACTION for any file named ACTION.attack, as a
// parser taken over by a crafted file would, and reports how it went as the
// file's title (tests/attack_hook.cpp). LANDLOCK_ABI, when not -1, is the
// Landlock ABI the hook makes the kernel seem to offer (0: none).
std::vector<std::string> attackHook(int landlockAbi = -1);

// Environment settings that load the test-only I/O fault library into the
// tool: TAGPROBE_TEST_FAULT_* settings then pick the files whose opens or reads
// stall or fail (tests/io_fault_hook.cpp).
std::vector<std::string> ioFaultHook();
// Run options with the I/O fault library loaded and FAULTS (NAME=VALUE) set.
RunOptions withFaults(const std::vector<std::string>& faults);

// True when TAGPROBE_TEST_NO_WORKER=1: every run of the tool is made without
// a worker process (see noWorkerHook()), reading its files itself, and the
// tests that need a worker, or covers and pictures, which such a run
// writes none of, skip themselves.
bool noWorkerMode();

// The warning of a run that could start no reader, as the hook makes it.
extern const char kNoWorkerWarning[];

// Why a test of covers or pictures skips itself in the no-worker mode: a run
// that reads its files in the tool's own process writes neither.
extern const char kNoCoversWithoutAWorker[];

// Environment settings that load the test-only no-worker library into the
// tool, after any library that SETTINGS already preload: no new process can
// start, as on a host at its process limit, so the tool reads every file in
// its own process (tests/no_worker_hook.cpp).
std::vector<std::string> noWorkerHook(std::vector<std::string> settings = {});

// The rows of the first table under the heading HEADING (a whole line, such
// as "### The record") in the Markdown text DOC, each as its first three
// cells with their backquotes taken out, joined by blanks: "name type when".
std::vector<std::string> tableUnderHeading(const std::string& doc, const std::string& heading);

}  // namespace testing_support
