// A one-line progress display on a terminal, as pv and rsync show: files
// done, of how many when known (while they are being counted, how many so
// far), files per second, the time left, and the file in progress.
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

  // The files of the run as counted so far: TOTAL, and whether that is all.
  void counted(long total, bool complete) {
    total_ = total;
    counting_ = !complete;
  }

  // Takes the line away, so that a diagnostic can be written where it was,
  // or at the end; the next update draws it again.
  std::string erase();

 private:
  std::string drawIfDue();

  std::function<std::size_t()> columns_;
  long total_;
  bool counting_ = false;
  long done_ = 0;
  std::string current_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastDrawn_;
};

// The text of the line, without escapes: "12 of 40 files, 310 files/s, 0:01
// left: PATH" (the time left once some are done at a known rate), or while
// the files are still being counted "12 of 40+ files, 310 files/s: PATH";
// cut to WIDTH columns at a character boundary.
std::string progressText(long done, long total, double perSecond, std::string_view path,
                         std::size_t width, bool counting = false);

}  // namespace tagprobe
