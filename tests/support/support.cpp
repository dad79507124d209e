/*
 * Support code for tests that run a built command-line tool as a child process and look at what it
 * leaves behind. Paths to the tool, its fixtures and the preload libraries are built in, and
 * environment variables can move most of them. A run prepares arguments, environment and
 * descriptors before it forks, because the child may then make only async-signal-safe calls until
 * it executes the tool. The parent feeds input, collects output and waits under one deadline, so a
 * hanging tool ends as a timed-out result. The hook functions return environment settings, which
 * reach a run through its options.
 */
#include "support/support.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>

namespace testing_support {

// An unset or empty TMPDIR falls back to /tmp. mkdtemp() writes the name it chose over the X's in
// place, so the pattern itself becomes the path.
TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/tagprobe-test-XXXXXX";
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

// A destructor must not throw, so this takes the overload that reports failure through an error
// code, and a folder that cannot be removed is left behind.
TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> TempDir::list() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no set order; sorting lets tests compare the result with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

// An empty file gives an empty string: inserting no characters sets the fail bit of the string
// stream alone, which is not looked at here.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

// Looks at the name itself and follows no link, so a dangling symlink exists. Only a definite "not
// found" counts as absent: another error, such as a folder that may not be searched, gives a
// different type and so true.
bool exists(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::symlink_status(path, ignored).type() !=
         std::filesystem::file_type::not_found;
}

namespace {

// A path built in, unless the environment moves it: the tests that must run as
// an unprivileged user run from a copy that such a user can reach.
std::string builtInPath(const char* variable, const char* builtIn) {
  const char* moved = std::getenv(variable);
  return moved && *moved ? moved : builtIn;
}

}  // namespace

std::string toolBinary() { return builtInPath("TAGPROBE_TEST_BINARY", TAGPROBE_BINARY); }

std::string fixture(const std::string& name) {
  return builtInPath("TAGPROBE_TEST_FIXTURES", FIXTURE_DIR) + "/" + name;
}

std::string sourceFile(const std::string& name) {
  return builtInPath("TAGPROBE_TEST_SOURCE_DIR", TAGPROBE_SOURCE_DIR) + "/" + name;
}

// Unlike the paths above, this one has no environment override.
std::string sample(const std::string& name) { return std::string(SAMPLE_DIR) + "/" + name; }

// Copies the bytes alone, so a newly made copy has an ordinary new file's permissions and a test
// can change it even where the fixture is read-only.
std::string copyFixture(const std::string& name, const TempDir& dir, const std::string& as) {
  const std::string target = dir / as;
  writeFile(target, readFile(fixture(name)));
  return target;
}

namespace {

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void execTool(char* const* argv, char* const* envp, const RunOptions& options, int in,
                           int out, int err, const std::vector<int>& appending) {
  // A file that could not be opened in the parent shows up here as -1. Exit status 126 stands for
  // a failed setup and 127 for a failed execve(), so either reaches the test as the status of the
  // run.
  if (in < 0 || out < 0 || err < 0) ::_exit(126);
  ::dup2(in, 0);
  ::dup2(out, 1);
  ::dup2(err, 2);
  // A number up to 2 is now a standard descriptor and has to stay open. This comes before the
  // appending descriptors are placed: if OUT was 5 and a log is wanted at 5, closing later would
  // take the log away.
  for (const int fd : {in, out, err}) {
    if (fd > 2) ::close(fd);
  }
  for (std::size_t i = 0; i < appending.size(); ++i) {
    const int target = options.appendingDescriptors[i].first;
    // dup2() onto itself keeps close-on-exec; the flag has to go by hand.
    const bool placed = appending[i] == target ? ::fcntl(target, F_SETFD, 0) == 0
                                               : ::dup2(appending[i], target) >= 0;
    if (appending[i] < 0 || !placed) ::_exit(126);
  }
  // Has to follow the dup2() calls above, which would open these descriptors again.
  for (const int fd : options.closedAtStart) ::close(fd);
  ::setpgid(0, 0);
  // A SIGQUIT test must not leave a core file in the working directory.
  const rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
  if (options.addressSpaceLimit >= 0) {
    const auto cap = static_cast<rlim_t>(options.addressSpaceLimit);
    // Soft and hard limit are set alike, here and below, so that an unprivileged tool cannot raise
    // its own cap again.
    const rlimit limit{cap, cap};
    ::setrlimit(RLIMIT_AS, &limit);
  }
  if (options.fileSizeLimit >= 0) {
    const auto cap = static_cast<rlim_t>(options.fileSizeLimit);
    const rlimit limit{cap, cap};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  if (options.openFileLimit >= 0) {
    const auto cap = static_cast<rlim_t>(options.openFileLimit);
    const rlimit limit{cap, cap};
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  if (options.onlyCpu >= 0) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(static_cast<std::size_t>(options.onlyCpu), &one);
    // Ends the run if the CPU cannot be had, since a test that asked for one CPU would mean
    // nothing on several.
    if (::sched_setaffinity(0, sizeof one, &one) != 0) ::_exit(126);
  }
  // Ignored signals stay ignored across execve(), so whatever the test runner ignores is put back
  // to the default first; the ones asked for are ignored after that, or this loop would undo them.
  for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
  for (const int sig : options.ignoredSignals) ::signal(sig, SIG_IGN);
  // The signal mask survives execve() too; a signal blocked in the calling thread would otherwise
  // stay blocked in the tool.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (options.processLimit >= 0) {
    const auto cap = static_cast<rlim_t>(options.processLimit);
    const rlimit limit{cap, cap};
    ::setrlimit(RLIMIT_NPROC, &limit);
  }
  ::execve(argv[0], argv, envp);
  ::_exit(127);
}

extern "C" char** environ;

// A pseudo-terminal in raw mode, so that bytes pass it unchanged: its master
// side, and in SLAVE the terminal the tool is to write to.
int openRawTerminal(int& slave) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    throw std::runtime_error("no pseudo-terminal");
  }
  slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios raw = {};
  if (slave < 0 || ::tcgetattr(slave, &raw) != 0) throw std::runtime_error("no terminal");
  ::cfmakeraw(&raw);
  ::tcsetattr(slave, TCSANOW, &raw);
  return master;
}

std::string noWorkerHookPath() {
  return builtInPath("TAGPROBE_TEST_NO_WORKER_HOOK", TAGPROBE_NO_WORKER_HOOK);
}

std::vector<std::string> preload(const std::string& library) {
  // AddressSanitizer wants its runtime first among the libraries; the hooks
  // are not instrumented and do not care.
  const char* asan = std::getenv("ASAN_OPTIONS");
  // The inherited ASAN_OPTIONS are repeated in the value, because a setting given to a run
  // replaces the inherited one of that name.
  return {"LD_PRELOAD=" + library,
          std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0"};
}

// Adds LIBRARY to the preload of SETTINGS, after any library already there.
void addPreload(std::vector<std::string>& settings, const std::string& library) {
  // The dynamic loader takes a colon-separated list in one variable, so "LD_PRELOAD=a.so" becomes
  // "LD_PRELOAD=a.so:b.so" instead of gaining a second entry of the same name.
  const auto preloading = std::find_if(settings.begin(), settings.end(), [](const auto& s) {
    return s.rfind("LD_PRELOAD=", 0) == 0;
  });
  if (preloading != settings.end()) {
    *preloading += ":" + library;
    return;
  }
  for (std::string& setting : preload(library)) settings.push_back(std::move(setting));
}

}  // namespace

const char kNoWorkerWarning[] =
    "tagprobe: no sandboxed reader could start: Resource temporarily unavailable; "
    "--isolation=none reads the files in this process instead\n";

const char kNoCoversWithoutAWorker[] =
    "read in the tool's own process (--isolation=none), a run writes no cover or picture";

bool noWorkerMode() {
  const char* mode = std::getenv("TAGPROBE_TEST_NO_WORKER");
  return mode && std::string_view(mode) == "1";
}

std::vector<std::string> noWorkerHook(std::vector<std::string> settings) {
  addPreload(settings, noWorkerHookPath());
  return settings;
}

RunResult runTool(const std::vector<std::string>& args, const std::string& cwd,
                  const RunOptions& options) {
  // Holds the captured output and goes when this function returns, so the files are read into the
  // result before that.
  TempDir capture;
  const std::string outPath = options.stdoutPath.empty() ? capture / "stdout" : options.stdoutPath;
  const std::string errPath = capture / "stderr";

  const std::string noWorker = noWorkerMode() ? noWorkerHookPath() : "";
  std::vector<std::string> settings = options.environment;
  // Without a worker, the files are read in the tool's own process, as
  // --isolation=none asks: unless the run asks for its own isolation, or
  // for no process at all (a process limit of 0), when it is to see what a
  // run does where no reader can start. No helper may start even so.
  std::vector<std::string> strings = args;
  // A prefix match, so "--isolation=VALUE" and a bare "--isolation" with its value in the next
  // argument both count.
  const bool ownIsolation = std::any_of(args.begin(), args.end(), [](const std::string& arg) {
    return arg.rfind("--isolation", 0) == 0;
  });
  if (!noWorker.empty() && options.processLimit != 0 && !ownIsolation) {
    strings.insert(strings.begin(), "--isolation=none");
  }
  // Settings made by noWorkerHook() already name the library; this keeps it from being preloaded
  // twice.
  if (!noWorker.empty() && !std::any_of(settings.begin(), settings.end(), [&](const auto& s) {
        return s.find(noWorker) != std::string::npos;
      })) {
    addPreload(settings, noWorker);
  }
  strings.insert(strings.begin(), toolBinary());
  std::vector<char*> argv;
  // The pointers lead into STRINGS, and those of ENVP into SETTINGS, so neither vector may change
  // from here until the fork.
  for (auto& arg : strings) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& setting : settings) envp.push_back(setting.data());
  // A setting of the options replaces the inherited one of the same name.
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view inherited(*entry);
    const bool replaced = std::any_of(settings.begin(), settings.end(), [&](const std::string& s) {
      // Compares the names with their '=': for "TMPDIR=/x" the first 7 characters, which match
      // "TMPDIR=/tmp" but not "TMPDIR2=/tmp". A setting must contain an '=', as without one the
      // compared part is empty and matches every inherited entry.
      const std::size_t name = s.find('=') + 1;
      return inherited.substr(0, name) == std::string_view(s).substr(0, name);
    });
    if (!replaced) envp.push_back(*entry);
  }
  envp.push_back(nullptr);

  // Standard output read as the tool writes it: the pipe's reading end, or
  // the terminal's master side.
  int capturing = -1;
  int out = -1;
  if (options.stdoutToPipe || options.outTail > 0) {
    int ends[2];
    // Close-on-exec keeps the tool from holding the reading end of its own output, so that its
    // writes fail once the parent closes that end. dup2() in the child clears the flag on the
    // standard descriptors.
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    capturing = ends[0];
    out = ends[1];
  } else if (options.stdoutToTerminal) {
    capturing = openRawTerminal(out);
  } else {
    out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  }
  // Opened before the fork: the child may only make async-signal-safe calls.
  int in = -1;
  int feed = -1;  // the writing end of a pipe to standard input
  if (options.stdinThroughPipe) {
    int ends[2];
    // The tool must not inherit the writing end, or it would never see the end of its input.
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    in = ends[0];
    feed = ends[1];
  } else {
    in = ::open(options.stdinPath.empty() ? "/dev/null" : options.stdinPath.c_str(),
                O_RDONLY | O_CLOEXEC);
  }
  int err = -1;
  int errTerminal = -1;  // the master side when standard error is a terminal
  if (options.stderrToTerminal) {
    errTerminal = openRawTerminal(err);
    ::fcntl(errTerminal, F_SETFL, O_NONBLOCK);
  } else if (options.stderrToStdout) {
    // A descriptor of its own for the same output, so that OUT and ERR can each be closed once.
    err = ::fcntl(out, F_DUPFD_CLOEXEC, 3);
  } else {
    err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  }
  std::string fromErrTerminal;
  // Takes what the terminal holds at the moment and returns, as the master does not block. It is
  // called again and again during a run because a terminal buffers little, and a tool that fills
  // it would stop in its write.
  const auto drainErrTerminal = [&] {
    char chunk[4096];
    ssize_t got = 0;
    while (errTerminal >= 0 && (got = ::read(errTerminal, chunk, sizeof chunk)) > 0) {
      fromErrTerminal.append(chunk, static_cast<std::size_t>(got));
    }
  };
  std::vector<int> appending;
  for (const auto& [fd, path] : options.appendingDescriptors) {
    appending.push_back(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  }
  const std::string dir = cwd;
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    execTool(argv.data(), envp.data(), options, in, out, err, appending);
  }
  // While the parent held a writing end of the output pipe, reading it would never come to an end.
  for (const int fd : {in, out, err}) {
    if (fd >= 0) ::close(fd);
  }
  // Fed as `cat FILE |` would, in pieces; a reader that stops reading ends it.
  std::thread feeder;
  if (feed >= 0) {
    // The file is read here in the calling thread, before the feeder starts, so a failure throws
    // to the test and not inside the thread.
    feeder = std::thread([feed, bytes = readFile(options.stdinPath)] {
      // Blocked in this thread alone: a SIGPIPE of its write is its own.
      sigset_t pipeSignal;
      sigemptyset(&pipeSignal);
      sigaddset(&pipeSignal, SIGPIPE);
      ::pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
      for (std::size_t at = 0; at < bytes.size();) {
        // A write may take fewer bytes than offered, so AT moves by what was taken. 10000 bytes go
        // as 4096, 4096 and 1808 when each write is taken whole.
        const ssize_t put =
            ::write(feed, bytes.data() + at, std::min<std::size_t>(4096, bytes.size() - at));
        if (put <= 0) break;
        at += static_cast<std::size_t>(put);
      }
      ::close(feed);
    });
  }
  // Destroying a thread that is still joinable ends the program. Declared after the feeder, this
  // goes first and joins it on every way out, exceptions included.
  struct JoinFeeder {
    std::thread& feeder;
    ~JoinFeeder() {
      if (feeder.joinable()) feeder.join();
    }
  } joinFeeder{feeder};
  for (const int fd : appending) {
    if (fd >= 0) ::close(fd);
  }
  if (options.whileRunning) options.whileRunning(pid);

  RunResult result;
  // One deadline covers both reading the output and waiting for the exit. It starts after the
  // callback, whose time does not count.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
  const auto expired = [&] { return std::chrono::steady_clock::now() > deadline; };
  if (capturing >= 0 && options.outTail > 0) {
    std::vector<char> chunk(std::size_t{1} << 20);
    for (;;) {
      pollfd readable = {capturing, POLLIN, 0};
      if (expired()) break;
      // Waits at most 100 ms at a time, so the deadline is looked at even while the tool writes
      // nothing.
      if (::poll(&readable, 1, 100) <= 0) continue;
      const ssize_t got = ::read(capturing, chunk.data(), chunk.size());
      if (got <= 0) break;
      result.outBytes += static_cast<std::size_t>(got);
      result.outLines +=
          static_cast<std::size_t>(std::count(chunk.data(), chunk.data() + got, '\n'));
      result.out.append(chunk.data(), static_cast<std::size_t>(got));
      // Cuts only at twice the tail, so that bytes are not moved on every read. With a tail of
      // 100, 150 bytes stay and 230 are cut to the last 100; the cut after the loop brings the
      // rest down.
      if (result.out.size() > 2 * options.outTail) {
        result.out.erase(0, result.out.size() - options.outTail);
      }
    }
    if (result.out.size() > options.outTail) {
      result.out.erase(0, result.out.size() - options.outTail);
    }
    ::close(capturing);
  } else if (capturing >= 0) {
    // Non-blocking, so that a tool that hangs cannot hang the test as well.
    ::fcntl(capturing, F_SETFL, O_NONBLOCK);
    char chunk[4096];
    // Stopping at READ_AT_MOST closes the reading end while the tool may still be writing. The
    // default is the largest size, which sets no limit in practice.
    while (result.out.size() < options.readAtMost && !expired()) {
      const std::size_t want = std::min(sizeof chunk, options.readAtMost - result.out.size());
      const ssize_t got = ::read(capturing, chunk, want);
      // A terminal whose other side is closed says EIO.
      if (got == 0 || (got < 0 && errno == EIO)) break;
      if (got > 0) {
        result.out.append(chunk, static_cast<std::size_t>(got));
      } else {
        drainErrTerminal();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    ::close(capturing);
  }
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    drainErrTerminal();
    if (expired()) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      result.timedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // A run killed at the deadline usually has status -1 and SIGKILL as its signal; timedOut tells
  // it from one killed by another hand.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  // Output sent to a path of the caller's choosing is not read back; it may be a device.
  if (capturing < 0 && options.stdoutPath.empty()) result.out = readFile(outPath);
  if (errTerminal >= 0) {
    drainErrTerminal();
    ::close(errTerminal);
    result.err = fromErrTerminal;
  } else if (!options.stderrToStdout) {
    result.err = readFile(errPath);
  }
  return result;
}

std::vector<std::string> crashHook() {
  return preload(builtInPath("TAGPROBE_TEST_HOOK", TAGPROBE_CRASH_HOOK));
}

std::vector<std::string> ioFaultHook() {
  return preload(builtInPath("TAGPROBE_TEST_IO_FAULT_HOOK", TAGPROBE_IO_FAULT_HOOK));
}

RunOptions withFaults(const std::vector<std::string>& faults) {
  RunOptions options;
  options.environment = ioFaultHook();
  for (const std::string& fault : faults) options.environment.push_back(fault);
  return options;
}

// An ABI of 0 is passed on as a setting; only a negative one leaves it out.
std::vector<std::string> attackHook(int landlockAbi) {
  std::vector<std::string> settings =
      preload(builtInPath("TAGPROBE_TEST_ATTACK_HOOK", TAGPROBE_ATTACK_HOOK));
  if (landlockAbi >= 0) {
    settings.push_back("TAGPROBE_TEST_ATTACK_LANDLOCK_ABI=" + std::to_string(landlockAbi));
  }
  return settings;
}

std::vector<std::string> tableUnderHeading(const std::string& doc, const std::string& heading) {
  std::vector<std::string> rows;
  std::istringstream in(doc);
  bool inSection = false;
  int tableLine = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind('#', 0) == 0) {
      // The next heading of whatever level ends the section, so a section without a table gives no
      // rows.
      if (inSection) break;
      inSection = line == heading;
      continue;
    }
    if (!inSection) continue;
    if (line.rfind('|', 0) != 0) {
      if (tableLine > 0) break;  // the first table alone
      continue;
    }
    // The header and the line under it name no field.
    if (++tableLine <= 2) continue;
    std::vector<std::string> cells;
    // Dropping the leading bar keeps an empty first cell from appearing, and the closing bar adds
    // none. "| `title` | string | always |" gives "title", "string" and "always", returned as
    // "title string always".
    std::istringstream row(line.substr(1));
    for (std::string cell; std::getline(row, cell, '|');) {
      std::string plain;
      for (const char c : cell) {
        if (c != '`') plain += c;
      }
      const std::size_t first = plain.find_first_not_of(' ');
      const std::size_t last = plain.find_last_not_of(' ');
      cells.push_back(first == std::string::npos ? "" : plain.substr(first, last - first + 1));
    }
    // Further cells are dropped and missing ones become empty, so the three reads below stay in
    // range; a row of two cells ends in a blank.
    cells.resize(3);
    rows.push_back(cells[0] + " " + cells[1] + " " + cells[2]);
  }
  return rows;
}

}  // namespace testing_support
