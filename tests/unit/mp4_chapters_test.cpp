/*
 * Feeds chapter lists to parseChpl, first as bare payloads and then through readMp4Chapters inside
 * whole files built from atoms. Both are given a length of 5000 ms, which the last chapter needs
 * for its end. The first test covers the payload's own layout and the times worked out from it;
 * the second covers the way down through moov and udta to the list. In both, no value means that
 * no list could be read, which differs from a list of zero chapters.
 */
#include "read/mp4_chapters.h"

#include <gtest/gtest.h>
#include <tbytevectorstream.h>

#include <cstdint>
#include <string>

#include "support/media_edit.h"

namespace tagprobe {

// For the comparisons of the tables, found by argument lookup.
inline bool operator==(const Chapter& a, const Chapter& b) {
  return a.startMs == b.startMs && a.endMs == b.endMs && a.title == b.title;
}

// GoogleTest finds this by its name and argument type, and then shows a chapter's fields in a
// failure instead of its raw bytes.
inline void PrintTo(const Chapter& chapter, std::ostream* out) {
  *out << "{" << chapter.startMs << ", " << chapter.endMs << ", \"" << chapter.title << "\"}";
}

namespace {

using testing_support::chplPayload;
using testing_support::mp4Atom;

using Chapters = std::vector<Chapter>;

// Version 0: no reserved bytes before the count.
const std::string kVersion0 = std::string("\0\0\0\0\x02", 5) +
                              std::string("\0\0\0\0\0\0\0\0\x03One", 12) +
                              std::string("\0\0\0\0\x01\x31\x2d\0\x03Two", 12);  // 2 s in 100 ns

TEST(Mp4Chapters, ParsesTheChplPayload) {
  // In this payload the count is the byte at index 8 and the first start takes the 8 bytes from
  // index 9. The cases below cut and overwrite it by those positions: 13 bytes end in the middle
  // of a start, and 8 end just before the count.
  const std::string two = chplPayload({{0, "Intro"}, {1500, "Déjà vu"}});
  // A chapter ends where the next one starts, or at 5000 for the last, but not before its own
  // start. So a lone start of 9000 gives 9000 to 9000, and starts of 3000 and 1000 give 3000 to
  // 3000 and 1000 to 5000, in the order they were stored.
  const struct {
    const char* what;
    std::string payload;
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
  for (const auto& c : cases) EXPECT_EQ(parseChpl(c.payload, 5000), c.chapters) << c.what;
}

std::string bigEndian64(std::uint64_t value) {
  std::string bytes;
  // Goes from the top byte down to the lowest, so 15 becomes seven zero bytes and then 15.
  for (int shift = 56; shift >= 0; shift -= 8) bytes += static_cast<char>(value >> shift);
  return bytes;
}

// An atom of TYPE around PAYLOAD whose size is in the 64-bit field after the
// type (a 32-bit size of 1), as writers of files past 4 GiB put it.
std::string largeAtom(const std::string& type, const std::string& payload) {
  // The 16 are the header: 4 bytes of size, 4 of type and 8 of the large size, which counts them
  // too. The length 4 is passed because a plain literal would end at its first NUL.
  return std::string("\0\0\0\x01", 4) + type + bigEndian64(payload.size() + 16) + payload;
}

std::optional<Chapters> chaptersOf(const std::string& file) {
  // The size goes along with the pointer since the atoms are full of NUL bytes, where a C string
  // would stop.
  TagLib::ByteVectorStream stream(
      TagLib::ByteVector(file.data(), static_cast<unsigned int>(file.size())));
  return readMp4Chapters(stream, 5000);
}

// The chapter list is found in moov/udta whatever form each atom's size
// takes: 32 bits, 64 bits after the type, or 0 for "to the end of what holds
// it"; a size that cannot be is no chapter list.
TEST(Mp4Chapters, FindsTheChapterListThroughEveryFormOfAtomSize) {
  const std::string chpl = chplPayload({{0, "One"}, {1500, "Two"}});
  const Chapters two = {{0, 1500, "One"}, {1500, 5000, "Two"}};
  const std::string ftyp = mp4Atom("ftyp", "M4B \0\0\0\0");
  const std::string free = mp4Atom("free", std::string(4, '\0'));
  const std::string small = mp4Atom("udta", mp4Atom("chpl", chpl));
  const std::string large = largeAtom("udta", largeAtom("chpl", chpl));
  std::string sizeTooSmall = largeAtom("moov", small);
  // The large size sits at bytes 8 to 15 of the atom. 15 is one less than the header alone takes,
  // so no payload could fit it.
  sizeTooSmall.replace(8, 8, bigEndian64(15));
  std::string sizePastTheEnd = largeAtom("moov", small);
  // One byte more than the atom has; as the moov is the last atom, that is also one byte past the
  // end of the file.
  sizePastTheEnd.replace(8, 8, bigEndian64(sizePastTheEnd.size() + 1));
  // The moov with size 0 holds a 'free' atom before its udta, so the search has to step over a
  // sibling inside an atom with no stated length. The cut case keeps 12 bytes of the moov: size,
  // type and half of the large size.
  const struct {
    const char* what;
    std::string file;
    std::optional<Chapters> chapters;
  } cases[] = {
      {"32-bit sizes", ftyp + mp4Atom("moov", small), two},
      {"a 64-bit moov", ftyp + largeAtom("moov", small), two},
      {"a 64-bit udta", ftyp + mp4Atom("moov", largeAtom("udta", mp4Atom("chpl", chpl))), two},
      {"a 64-bit chpl", ftyp + mp4Atom("moov", mp4Atom("udta", largeAtom("chpl", chpl))), two},
      {"64-bit sizes all the way", largeAtom("ftyp", "M4B ") + largeAtom("moov", large), two},
      {"64-bit atoms before it",
       largeAtom("ftyp", "M4B ") + largeAtom("free", "") +
           largeAtom("moov", largeAtom("free", "") + large),
       two},
      {"a moov to the end of the file", ftyp + std::string("\0\0\0\0moov", 8) + free + large, two},
      {"a 64-bit size smaller than its header", ftyp + sizeTooSmall, std::nullopt},
      {"a 64-bit size past the end", ftyp + sizePastTheEnd, std::nullopt},
      {"cut inside a 64-bit size", ftyp + largeAtom("moov", large).substr(0, 12), std::nullopt},
      {"no chapter list", ftyp + largeAtom("moov", largeAtom("udta", free)), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(chaptersOf(c.file), c.chapters) << c.what;
}

}  // namespace
}  // namespace tagprobe
