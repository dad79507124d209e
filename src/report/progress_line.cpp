/*
 * Keeps a run's counts and turns them into one terminal line that is redrawn in place. The start
 * and the end of a file both update the state, then ask for a redraw, which yields bytes only once
 * the interval has passed. Updates that draw nothing still count in the next line drawn.
 */
#include "report/progress_line.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/visible_text.h"

namespace tagprobe {

namespace {

// A few redraws a second: enough to see it move, too few to cost anything.
constexpr auto kRedraw = std::chrono::milliseconds(250);

}  // namespace

std::string progressText(long done, long total, double perSecond, std::string_view path,
                         std::size_t width, bool counting) {
  std::string text = std::to_string(done);
  if (total >= 0) text += " of " + std::to_string(total) + (counting ? "+" : "");
  text += done == 1 && total < 0 ? " file" : " files";
  text += ", " + std::to_string(std::lround(perSecond)) + " files/s";
  if (total >= 0 && !counting && done > 0 && perSecond > 0) {
    // The clamp holds the time at zero when DONE runs past TOTAL, and the cap keeps a tiny rate
    // from overflowing the cast. Rounding up shows 0:01 until nothing is left; 3725 seconds give
    // 1:02:05.
    const double left = static_cast<double>(std::max(0L, total - done)) / perSecond;
    const long seconds = static_cast<long>(std::ceil(std::min(left, 1e8)));
    char time[32];
    if (seconds >= 3600) {
      std::snprintf(time, sizeof time, ", %ld:%02ld:%02ld left", seconds / 3600, seconds / 60 % 60,
                    seconds % 60);
    } else {
      std::snprintf(time, sizeof time, ", %ld:%02ld left", seconds / 60, seconds % 60);
    }
    text += time;
  }
  if (!path.empty()) text += ": " + visibleText(path);
  // Cut at a character boundary: never inside a UTF-8 sequence.
  if (text.size() > width) {
    // text[cut] is the first byte dropped. With a two-byte character at 4 and 5 and a width of 5,
    // the cut moves back to 4.
    std::size_t cut = width;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0U) == 0x80) --cut;
    text.resize(cut);
  }
  return text;
}

// lastDrawn_ begins at the start time, so a run that ends within the first interval draws nothing.
ProgressLine::ProgressLine(long total, std::function<std::size_t()> columns)
    : columns_(std::move(columns)),
      total_(total),
      start_(std::chrono::steady_clock::now()),
      lastDrawn_(start_) {}

std::string ProgressLine::started(std::string_view path) {
  current_ = path;
  return drawIfDue();
}

std::string ProgressLine::finished() {
  ++done_;
  return drawIfDue();
}

// lastDrawn_ stays as it is, so the line returns only when the interval since the last drawing is
// over.
std::string ProgressLine::erase() {
  if (!shown_) return {};
  shown_ = false;
  return "\r\033[K";
}

std::string ProgressLine::drawIfDue() {
  const auto now = std::chrono::steady_clock::now();
  if (now - lastDrawn_ < kRedraw) return {};
  lastDrawn_ = now;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  const std::size_t width = columns_ ? columns_() : 80;
  shown_ = true;
  // One column left free, so that the cursor never wraps to a new line.
  return "\r" +
         progressText(done_, total_, seconds > 0 ? static_cast<double>(done_) / seconds : 0,
                      current_, width > 0 ? width - 1 : 0, counting_) +
         "\033[K";
}

}  // namespace tagprobe
