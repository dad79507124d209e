#include "report/progress_line.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/unique_fd.h"

namespace tagprobe {
namespace {

TEST(ProgressLine, SaysWhatIsDoneOfWhatAndHowFast) {
  const struct {
    long done, total;
    double perSecond;
    std::string path, text;
  } cases[] = {
      {12, 40, 310.4, "a.mp3", "12 of 40 files, 310 files/s, 0:01 left: a.mp3"},
      {0, 0, 0, "", "0 of 0 files, 0 files/s"},
      {1, 3, 2.5, "x", "1 of 3 files, 3 files/s, 0:01 left: x"},
      // The time left, as pv shows it, rounded up; none before a rate.
      {100, 100000, 10, "x", "100 of 100000 files, 10 files/s, 2:46:30 left: x"},
      {50, 650, 10, "x", "50 of 650 files, 10 files/s, 1:00 left: x"},
      {40, 40, 10, "", "40 of 40 files, 10 files/s, 0:00 left"},
      {0, 40, 0, "x", "0 of 40 files, 0 files/s: x"},
      {1, -1, 0.4, "x", "1 file, 0 files/s: x"},
      {0, -1, 0, "x", "0 files, 0 files/s: x"},
      {2, -1, 1e6, "", "2 files, 1000000 files/s"},
      // What a name holds is shown, never sent to the terminal.
      {0, 1, 0, "a\nb\033[31m\302\233c", "0 of 1 files, 0 files/s: a\\nb\\033[31m\\302\\233c"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(progressText(c.done, c.total, c.perSecond, c.path, 200), c.text) << c.text;
  }
  // Still counting: how many so far, and no time left yet.
  EXPECT_EQ(progressText(12, 300, 40, "x", 200, true), "12 of 300+ files, 40 files/s: x");
}

TEST(ProgressLine, ANarrowLineIsCutAtTheWidthEvenInsideThePrefix) {
  const std::string full = "12 of 40 files, 5 files/s, 0:06 left: a.mp3";
  for (std::size_t width = 0; width <= full.size() + 2; ++width) {
    EXPECT_EQ(progressText(12, 40, 5, "a.mp3", width), full.substr(0, width)) << width;
  }
}

TEST(ProgressLine, ACutNeverFallsInsideACharacter) {
  // Characters of one to four bytes, alone and side by side.
  const std::vector<std::string> characters = {"a",
                                               "\xc3\xa9",
                                               "b",
                                               "\xe2\x82\xac",
                                               "c",
                                               "\xf0\x9f\x8e\xb5",
                                               "d",
                                               "\xe6\x97\xa5",
                                               "\xf0\x9f\x98\x80",
                                               "\xc3\xa9"};
  const std::string prefix = "0 files, 0 files/s: ";
  std::string path;
  std::vector<std::size_t> boundaries = {0};
  for (std::size_t at = 0; at <= prefix.size(); ++at) boundaries.push_back(at);
  for (const std::string& character : characters) {
    path += character;
    boundaries.push_back(prefix.size() + path.size());
  }
  const std::string full = prefix + path;
  for (std::size_t width = 0; width <= full.size() + 1; ++width) {
    // The longest whole-character start of the text that fits.
    std::size_t fits = 0;
    for (const std::size_t boundary : boundaries) {
      if (boundary <= width) fits = std::max(fits, boundary);
    }
    EXPECT_EQ(progressText(0, -1, 0, path, width), full.substr(0, fits)) << width;
  }
}

// A pipe whose reading end is left non-blocking, so that what has been
// written so far can be taken.
struct Pipe {
  Pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) std::abort();
    reader = UniqueFd(ends[0]);
    writer = UniqueFd(ends[1]);
    ::fcntl(reader.get(), F_SETFL, O_NONBLOCK);
  }
  std::string taken() {
    std::string bytes;
    char chunk[4096];
    ssize_t got = 0;
    while ((got = ::read(reader.get(), chunk, sizeof chunk)) > 0) {
      bytes.append(chunk, static_cast<std::size_t>(got));
    }
    return bytes;
  }
  UniqueFd reader, writer;
};

// Long enough that the line is due for a redraw.
void waitForRedraw() { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }

constexpr char kErase[] = "\r\033[K";

// A terminal 80 columns wide.
std::size_t eighty() { return 80; }

TEST(ProgressLine, DrawsTheEscapedNameAndErasesIt) {
  const std::string name = "a\033[31mred\033]0;title\007\302\233b.mp3";
  ProgressLine line(2, eighty);
  waitForRedraw();
  EXPECT_EQ(line.started(name),
            "\r0 of 2 files, 0 files/s: a\\033[31mred\\033]0;title\\a\\302\\233b.mp3\033[K");
  EXPECT_EQ(line.erase(), kErase);
  // Erased already: nothing more.
  EXPECT_EQ(line.erase(), "");
}

TEST(ProgressLine, WhatItWritesHoldsNoEscapeButItsOwn) {
  // Clear the screen, set the clipboard, query the terminal, a C1 CSI.
  const std::string name = std::string("\033[2J\033[H\033]52;c;Y2xpcA==\007\033P+q\033\\") +
                           "\302\233"
                           "31m\n\r\b\x7f.mp3";
  ProgressLine line(-1, eighty);
  waitForRedraw();
  std::string written = line.started(name);
  waitForRedraw();
  written += line.finished();
  written += line.erase();
  // The line's own: a return to the start, and the erase to the line's end;
  // the last of them when the line goes.
  ASSERT_GE(written.size(), 4U);
  EXPECT_EQ(written.substr(written.size() - 4), kErase);
  for (std::size_t at = 0; (at = written.find("\033[K", at)) != std::string::npos;) {
    written.erase(at, 3);
  }
  EXPECT_EQ(std::count(written.begin(), written.end(), '\r'), 3) << written;
  for (const char c : written) {
    const auto byte = static_cast<unsigned char>(c);
    EXPECT_TRUE(c == '\r' || (byte >= 0x20 && byte < 0x7f)) << static_cast<int>(byte);
  }
}

TEST(ProgressLine, ALongNameFitsTheTerminalLessOneColumn) {
  ProgressLine line(-1, eighty);
  waitForRedraw();
  const std::string prefix = "0 files, 0 files/s: ";
  EXPECT_EQ(line.started(std::string(200, 'n')),
            "\r" + prefix + std::string(79 - prefix.size(), 'n') + "\033[K");
}

}  // namespace
}  // namespace tagprobe
