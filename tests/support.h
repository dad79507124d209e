// Helpers shared by the tests: scratch folders, files, and running the tool.
#pragma once

#include <string>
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

// A committed fixture's path: tests/fixtures/NAME.
std::string fixture(const std::string& name);
// Copies fixture NAME into DIR as AS and returns the copy's path.
std::string copyFixture(const std::string& name, const TempDir& dir, const std::string& as);

// What the tool prints for the fixtures, shared by the end-to-end tests.
// ******************** "PATH" ********************
std::string banner(const std::string& path);
// The tag block of a tag with nothing set.
std::string emptyTagBlock();
// The whole report of base.mp3, after its banner.
std::string baseMp3Report();

struct RunResult {
  std::string out;
  std::string err;
  int status = -1;  // the exit status, or -1 when killed by a signal
  int signal = 0;   // the signal that ended the run, or 0
  bool timedOut = false;
};

// Runs the built tool with ARGS in the working directory CWD. Standard output
// goes to STDOUT_PATH when given (a file or a device such as /dev/full). A run
// that takes longer than TIMEOUT_SECONDS is killed and marked timed out. A
// PROCESS_LIMIT of 0 or more caps the user's processes (RLIMIT_NPROC), which
// binds only users other than root.
RunResult runTool(const std::vector<std::string>& args, const std::string& cwd,
                  const std::string& stdoutPath = "", int timeoutSeconds = 20,
                  int processLimit = -1);

}  // namespace testing_support
