#include "report/progress_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cmath>

#include "common/visible_text.h"
#include "write/output.h"

namespace tagprobe {

namespace {

// A few redraws a second: enough to see it move, too few to cost anything.
constexpr auto kRedraw = std::chrono::milliseconds(250);

std::size_t columns(int fd) {
  winsize size = {};
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

}  // namespace

std::string progressText(long done, long total, double perSecond, std::string_view path,
                         std::size_t width) {
  std::string text = std::to_string(done);
  if (total >= 0) text += " of " + std::to_string(total);
  text += done == 1 && total < 0 ? " file" : " files";
  text += ", " + std::to_string(std::lround(perSecond)) + " files/s";
  if (!path.empty()) text += ": " + visibleText(path);
  // Cut at a character boundary: never inside a UTF-8 sequence.
  if (text.size() > width) {
    std::size_t cut = width;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0U) == 0x80) --cut;
    text.resize(cut);
  }
  return text;
}

ProgressLine::ProgressLine(int fd, long total)
    : fd_(fd), total_(total), start_(std::chrono::steady_clock::now()), lastDrawn_(start_) {}

ProgressLine::~ProgressLine() { erase(); }

void ProgressLine::started(std::string_view path) {
  current_ = path;
  drawIfDue();
}

void ProgressLine::finished() {
  ++done_;
  drawIfDue();
}

void ProgressLine::erase() {
  if (!shown_) return;
  constexpr std::string_view clear = "\r\033[K";
  writeAll(fd_, clear.data(), clear.size());
  shown_ = false;
}

void ProgressLine::drawIfDue() {
  const auto now = std::chrono::steady_clock::now();
  if (now - lastDrawn_ < kRedraw) return;
  lastDrawn_ = now;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  // One column left free, so that the cursor never wraps to a new line.
  const std::string line =
      "\r" +
      progressText(done_, total_, seconds > 0 ? static_cast<double>(done_) / seconds : 0, current_,
                   columns(fd_) - 1) +
      "\033[K";
  writeAll(fd_, line.data(), line.size());
  shown_ = true;
}

}  // namespace tagprobe
