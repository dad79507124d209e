// A one-line progress display on a terminal, as pv and rsync show: files
// done, of how many when known, files per second, and the file in progress.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace tagprobe {

class ProgressLine {
 public:
  // Draws on FD, a terminal, for a run of TOTAL files (-1 when not known).
  ProgressLine(int fd, long total);
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  // Erases the line: nothing of it stays after the run.
  ~ProgressLine();

  void started(std::string_view path);
  void finished();

  // Takes the line away, so that a diagnostic can be written where it was;
  // the next update draws it again.
  void erase();

 private:
  void drawIfDue();

  int fd_;
  long total_;
  long done_ = 0;
  std::string current_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastDrawn_;
};

// The text of the line, without escapes: "12 of 40 files, 310 files/s: PATH",
// cut to WIDTH columns at a character boundary.
std::string progressText(long done, long total, double perSecond, std::string_view path,
                         std::size_t width);

}  // namespace tagprobe
