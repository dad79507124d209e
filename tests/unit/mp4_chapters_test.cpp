/*
 * Feeds parseChpl byte strings, whole and damaged, with a length of 5000 ms, and compares the
 * chapters it returns. The payloads come from chplPayload or are written by hand, and damaged ones
 * are made by cutting or overwriting bytes of a good one. The operators before the tests let the
 * tables be compared and failures be printed.
 */
#include "read/mp4_chapters.h"

#include <gtest/gtest.h>

#include <string>

#include "support/media_edit.h"

namespace tagprobe {

// For the comparisons of the tables, found by argument lookup.
inline bool operator==(const Chapter& a, const Chapter& b) {
  return a.startMs == b.startMs && a.endMs == b.endMs && a.title == b.title;
}

// GoogleTest finds this by argument lookup and prints chapters readably in a failure, so it must
// stay in the namespace of Chapter.
inline void PrintTo(const Chapter& chapter, std::ostream* out) {
  *out << "{" << chapter.startMs << ", " << chapter.endMs << ", \"" << chapter.title << "\"}";
}

namespace {

using testing_support::chplPayload;

using Chapters = std::vector<Chapter>;

// Version 0: no reserved bytes before the count.
const std::string kVersion0 = std::string("\0\0\0\0\x02", 5) +
                              std::string("\0\0\0\0\0\0\0\0\x03One", 12) +
                              std::string("\0\0\0\0\x01\x31\x2d\0\x03Two", 12);  // 2 s in 100 ns

TEST(Mp4Chapters, ParsesTheChplPayload) {
  // In this payload the count is byte 8 and the first start fills bytes 9 to 16, so a cut at 13
  // falls inside that start. The hand-made version 0 has its count at byte 4; its second start,
  // 0x01312D00 units of 100 ns, is 2000 ms.
  const std::string two = chplPayload({{0, "Intro"}, {1500, "Déjà vu"}});
  const struct {
    const char* what;
    std::string payload;
    // Unset means the payload was refused; an empty list is a good payload with zero chapters.
    std::optional<Chapters> chapters;
  } cases[] = {
      {"two chapters", two, Chapters{{0, 1500, "Intro"}, {1500, 5000, "Déjà vu"}}},
      {"version 0", kVersion0, Chapters{{0, 2000, "One"}, {2000, 5000, "Two"}}},
      {"an empty title", chplPayload({{250, ""}}), Chapters{{250, 5000, ""}}},
      {"a start past the length", chplPayload({{9000, "Late"}}), Chapters{{9000, 9000, "Late"}}},
      {"starts that go back", chplPayload({{3000, "B"}, {1000, "A"}}),
       Chapters{{3000, 3000, "B"}, {1000, 5000, "A"}}},
      {"bytes after the last", two + "pad", Chapters{{0, 1500, "Intro"}, {1500, 5000, "Déjà vu"}}},
      {"zero chapters", chplPayload({}), Chapters{}},
      {"cut in a title", two.substr(0, two.size() - 2), std::nullopt},
      {"cut in a start", two.substr(0, 13), std::nullopt},
      {"cut before the count", two.substr(0, 8), std::nullopt},
      {"nothing", "", std::nullopt},
      {"a count more than it holds", std::string(two).replace(8, 1, "\x03"), std::nullopt},
      {"the largest count, no chapters", std::string(two.substr(0, 9)).replace(8, 1, "\xff"),
       std::nullopt},
      {"an unknown version", std::string(two).replace(0, 1, "\x02"), std::nullopt},
  };
  // A chapter ends where the next starts, the last at 5000, but never before its own start: 3000
  // followed by 1000 ends at 3000, and a last start of 9000 ends at 9000.
  for (const auto& c : cases) EXPECT_EQ(parseChpl(c.payload, 5000), c.chapters) << c.what;
}

}  // namespace
}  // namespace tagprobe
