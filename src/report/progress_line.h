// A one-line progress display on a terminal, as pv and rsync show: files
// done, of how many when known, files per second, and the file in progress.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace tagprobe {

// Each call returns the bytes to write to the terminal, often none: the line
// is redrawn at most four times a second.
class ProgressLine {
 public:
  // For a run of TOTAL files (-1 when not known), on a terminal COLUMNS()
  // wide, asked at each redraw.
  ProgressLine(long total, std::function<std::size_t()> columns);

  std::string started(std::string_view path);
  std::string finished();

  // Takes the line away, so that a diagnostic can be written where it was,
  // or at the end; the next update draws it again.
  std::string erase();

 private:
  std::string drawIfDue();

  std::function<std::size_t()> columns_;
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
