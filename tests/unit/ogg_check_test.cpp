/*
 * Checks checkOgg against whole fixtures of several codecs and against copies that were cut,
 * altered or rearranged. pageStarts walks the pages by their own segment tables, so the tests can
 * damage a chosen page and name its byte in the expected sentence. recrc seals a page again after
 * an edit, which lets a wrong value inside it reach the checks that come after the checksum.
 */
#include "stream/ogg_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/damage.h"
#include "support/support.h"

namespace tagprobe {
namespace {

using testing_support::cutTo;
using testing_support::fixture;
using testing_support::flipped;
using testing_support::readFile;

Fault walk(const std::string& bytes) {
  MemorySource source(bytes);
  return checkOgg(source);
}

// Where each page of BYTES starts, and where the last ends.
std::vector<std::size_t> pageStarts(const std::string& bytes) {
  std::vector<std::size_t> starts;
  std::size_t at = 0;
  // A page has 27 fixed header bytes before its segment table, and all of them must be there
  // before byte 26 is read.
  while (at + 27 <= bytes.size() && bytes.compare(at, 4, "OggS") == 0) {
    starts.push_back(at);
    const auto segments = static_cast<unsigned char>(bytes[at + 26]);
    // Adds the table and the segments it lists: a page with 2 segments of 255 and 10 bytes is 27 +
    // 2 + 265 = 294 long. The casts matter where char is signed, since 255 would otherwise count
    // as -1.
    std::size_t length = 27 + segments;
    for (unsigned i = 0; i < segments; ++i)
      length += static_cast<unsigned char>(bytes[at + 27 + i]);
    at += length;
  }
  // The end goes in as one more entry, so a file of 3 pages gives 4 numbers and the last page
  // starts at the second from the back.
  starts.push_back(at);
  return starts;
}

TEST(OggCheck, WholeStreamsOfEachCodecPass) {
  for (const char* name : {"base.ogg", "base.opus", "base.oga", "base.spx"}) {
    EXPECT_EQ(walk(readFile(fixture(name))), std::nullopt) << name;
  }
}

TEST(OggCheck, CutsDamageAndMissingPagesAreEachNamed) {
  const std::string whole = readFile(fixture("base.ogg"));
  const std::vector<std::size_t> pages = pageStarts(whole);
  // Three pages: the identification header, the others, the audio.
  ASSERT_GE(pages.size(), 4U);
  // Proves that the pages fill the fixture exactly; the byte counts in the cases below rest on it.
  ASSERT_EQ(pages.back(), whole.size());
  const std::size_t second = pages[1];
  const std::size_t third = pages[2];
  const std::size_t last = pages[pages.size() - 2];
  // The flipped byte lies 10 bytes into the page's body, past the 27 header bytes and the segment
  // table, so the page still parses and just its checksum is wrong. With the second page left out,
  // the third moves to its place, and the fault gives that byte.
  const struct {
    const char* what;
    std::string bytes;
    std::string fault;
  } cases[] = {
      {"cut inside its last page", whole.substr(0, whole.size() - 7),
       "it ends 7 bytes short of what its stream says (the Ogg page at byte " +
           std::to_string(last) + ")"},
      {"cut inside a page header", whole.substr(0, third + 10),
       "it ends inside the header of the Ogg page at byte " + std::to_string(third)},
      {"cut between pages", whole.substr(0, third),
       "its stream has no end: the last Ogg page, at byte " + std::to_string(second) +
           ", is not marked as the last"},
      {"a byte of its packets flipped",
       flipped(whole, third + 27 + static_cast<unsigned char>(whole[third + 26]) + 10),
       "the Ogg page at byte " + std::to_string(third) +
           " is damaged: its checksum does not match"},
      {"a page left out", whole.substr(0, second) + whole.substr(third),
       "the Ogg page at byte " + std::to_string(second) +
           " is damaged: it is page 2 of its stream where page 1 is due (pages are missing)"},
      {"junk before it", "junk" + whole,
       "no Ogg page starts at byte 0, where the one before it ends"},
  };
  for (const auto& c : cases) EXPECT_EQ(walk(c.bytes), c.fault) << c.what;
  for (const int percent : {10, 50, 90}) EXPECT_TRUE(walk(cutTo(whole, percent))) << percent;
}

// BYTES with the page at AT..END given its CRC anew (CRC-32 of the Ogg
// polynomial, over the page with its CRC field zero).
void recrc(std::string& bytes, std::size_t at, std::size_t end) {
  // The old sum must go first, because the new one is taken over these four bytes as zeros.
  for (int i = 22; i < 26; ++i) bytes[at + i] = 0;
  std::uint32_t crc = 0;
  for (std::size_t i = at; i < end; ++i) {
    // Each byte enters at the top and the bits are shifted out to the left, starting from 0 and
    // with no final inversion. The common zlib crc32 works the other way round and would give
    // another sum.
    crc ^= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 24;
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc & 0x80000000U) ? (crc << 1) ^ 0x04c11db7U : crc << 1;
  }
  // Stored with the lowest byte first.
  for (int i = 0; i < 4; ++i) bytes[at + 22 + i] = static_cast<char>(crc >> (8 * i));
}

TEST(OggCheck, OggFlacThatEndsBeforeTheSamplesItsStreamInfoSaysFails) {
  // ffmpeg leaves the count of samples in STREAMINFO 0, unknown: it is
  // made 8000 here, twice what the last page's position says.
  std::string bytes = readFile(fixture("base.oga"));
  const std::vector<std::size_t> pages = pageStarts(bytes);
  ASSERT_GE(pages.size(), 2U);
  const std::size_t body = 27 + static_cast<unsigned char>(bytes[26]);
  // The literal is in two parts because a hex escape takes every hex digit that follows, and the F
  // of FLAC is one.
  ASSERT_EQ(bytes.compare(body, 5,
                          "\x7f"
                          "FLAC"),
            0);
  // From the packet's start: 13 bytes up to and including the 'fLaC' mark, 4 of the metadata
  // block's header, then 14 into STREAMINFO.
  const std::size_t total = body + 13 + 4 + 14;  // the low 32 bits of the count
  bytes[total] = 0;
  bytes[total + 1] = 0;
  // 8000 is 0x1f40, so these two bytes become 0x1f and 0x40, high byte first.
  bytes[total + 2] = static_cast<char>(8000 >> 8);
  bytes[total + 3] = static_cast<char>(8000 & 0xff);
  EXPECT_EQ(walk(bytes), "the Ogg page at byte 0 is damaged: its checksum does not match");
  // pages[1] is where the first page ends. With its sum right again, the count is all that is left
  // to object to.
  recrc(bytes, 0, pages[1]);
  EXPECT_EQ(walk(bytes), "its stream says 8000 samples and it holds 4000");
}

}  // namespace
}  // namespace tagprobe
