/*
 * Runs the tool as a child process for the tests and collects its output, exit status and ending
 * signal, with scratch folders that remove themselves. runTool gives each run its own TempDir for
 * the captured streams and reads them back before that folder goes; copyFixture is built on
 * readFile and writeFile. The string builders return exact text to compare with: a banner, then a
 * body such as baseMp3Report.
 */
#include "support.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace testing_support {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/tagprobe-test-XXXXXX";
  // mkdtemp fills in the X's in place, so pattern must be a writable buffer and holds the real
  // path only after the call.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> TempDir::list() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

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

bool exists(const std::string& path) {
  std::error_code ignored;
  // Links are not followed, so a dangling symlink exists. A status that cannot be read for a
  // reason other than absence also counts as existing.
  return std::filesystem::symlink_status(path, ignored).type() !=
         std::filesystem::file_type::not_found;
}

std::string fixture(const std::string& name) { return std::string(FIXTURE_DIR) + "/" + name; }

std::string copyFixture(const std::string& name, const TempDir& dir, const std::string& as) {
  const std::string target = dir / as;
  writeFile(target, readFile(fixture(name)));
  return target;
}

std::string banner(const std::string& path) {
  return "******************** \"" + path + "\" ********************\n";
}

std::string emptyTagBlock() {
  return "-- TAG --\n"
         "title    - \"\"\n"
         "artist   - \"\"\n"
         "album    - \"\"\n"
         "year     - \"0\"\n"
         "comment  - \"\"\n"
         "track    - \"0\"\n"
         "genre    - \"\"\n";
}

std::string baseMp3Report() {
  return emptyTagBlock() +
         "-- AUDIO --\n"
         "bitrate     - 8\n"
         "sample rate - 8000\n"
         "channels    - 1\n"
         "length      - 0:00\n";
}

RunResult runTool(const std::vector<std::string>& args, const std::string& cwd,
                  const std::string& stdoutPath, int timeoutSeconds, int processLimit) {
  TempDir capture;
  const std::string outPath = stdoutPath.empty() ? capture / "stdout" : stdoutPath;
  const std::string errPath = capture / "stderr";

  std::vector<char*> argv;
  std::string program = TAGPROBE_BINARY;
  argv.push_back(program.data());
  // argv points into these copies and into program, so neither may change before execv.
  std::vector<std::string> copies = args;
  for (auto& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = ::open("/dev/null", O_RDONLY);
    // The files are opened before chdir, so a relative stdoutPath is taken from the caller's
    // directory, not from cwd. A failed setup shows up as status 126, a failed execv as 127.
    if (out < 0 || err < 0 || in < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (processLimit >= 0) {
      const rlimit limit{static_cast<rlim_t>(processLimit), static_cast<rlim_t>(processLimit)};
      ::setrlimit(RLIMIT_NPROC, &limit);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }

  RunResult result;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  // waitpid returns 0 while the child runs. Past the deadline, the blocking call after the kill
  // reaps it, so such a run normally ends with status -1, signal SIGKILL and timedOut true.
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      result.timedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  // With a caller's path, out stays empty: reading back a device such as /dev/full would never
  // reach an end.
  if (stdoutPath.empty()) result.out = readFile(outPath);
  result.err = readFile(errPath);
  return result;
}

}  // namespace testing_support
