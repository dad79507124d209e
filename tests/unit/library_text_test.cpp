/*
 * Compares utf8Text with TagLib's own conversion, to8Bit(true), which serves as the expected value
 * throughout. One test builds strings from raw UTF-16 units, including surrogates without a
 * partner, and the other builds them through TagLib's different constructors. No expected bytes
 * are spelled out, so the tests ask for agreement with the library even on malformed text.
 */
#include "read/library_text.h"

#include <gtest/gtest.h>

#include <tbytevector.h>

#include <string>
#include <vector>

namespace tagprobe {
namespace {

// A library string made of these UTF-16 units, as a tag in UTF-16 gives
// them, broken pairs included.
TagLib::String fromUnits(const std::vector<unsigned>& units) {
  TagLib::ByteVector bytes;
  for (const unsigned unit : units) {
    // High byte first, to match UTF16BE below: 0xD83C is appended as D8 3C.
    bytes.append(static_cast<char>(unit >> 8));
    bytes.append(static_cast<char>(unit & 0xFF));
  }
  return TagLib::String(bytes, TagLib::String::UTF16BE);
}

TEST(LibraryText, GivesWhatTheLibraryGivesForAnyUnits) {
  const struct {
    const char* what;
    std::vector<unsigned> units;
  } cases[] = {
      {"nothing", {}},
      {"ASCII", {'T', 'i', 't', 'l', 'e', ' ', '0'}},
      {"the ends of one byte", {0x01, 0x7F}},
      {"the ends of two bytes", {0x80, 0x7FF}},
      {"the ends of three bytes below the surrogates", {0x800, 0xD7FF}},
      {"the first surrogate", {'a', 0xD800, 'b'}},
      {"Latin, Cyrillic, CJK", {0xE9, 0x416, 0x65E5, 0x2116}},
      {"above the surrogates", {0xE000, 0xFFFD}},
      {"not characters", {'x', 0xFFFE, 0xFFFF}},
      {"a pair", {'a', 0xD83C, 0xDFB5, 'b'}},
      {"a lone high surrogate", {'a', 0xD83C, 'b'}},
      {"a lone low surrogate", {'a', 0xDFB5, 'b'}},
      {"a high surrogate at the end", {'a', 0xD83C}},
      {"a pair the wrong way round", {0xDFB5, 0xD83C}},
  };
  for (const auto& c : cases) {
    const TagLib::String text = fromUnits(c.units);
    EXPECT_EQ(utf8Text(text), text.to8Bit(true)) << c.what;
  }
}

TEST(LibraryText, ReadsTextMadeInOtherWaysAsTheLibraryDoes) {
  const TagLib::String cases[] = {
      // Units read as UTF-16 stop at a NUL; text made in memory keeps it.
      TagLib::String(std::wstring(L"a\0b", 3)),
      TagLib::String("Kommentar \xe2\x84\x96 0", TagLib::String::UTF8),
      TagLib::String("caf\xe9", TagLib::String::Latin1),
      TagLib::String("\xf0\x9f\x8e\xb5 song", TagLib::String::UTF8),
  };
  for (const TagLib::String& text : cases) {
    EXPECT_EQ(utf8Text(text), text.to8Bit(true)) << text.to8Bit(true);
  }
}

}  // namespace
}  // namespace tagprobe
