/*
 * Checks that Cursor reads back what the put functions append to a string, and that it stops for
 * good at the first read it cannot satisfy. Reads must come in the order of the writes, as nothing
 * in the bytes marks their types. A failed read gives zero or an empty text, so a caller learns of
 * it from good().
 */
#include "wire/cursor.h"

#include <gtest/gtest.h>

#include <string>

namespace tagprobe {
namespace {

// The bytes in this machine's own order, which is the order Cursor has to read for the cases below
// to hold.
std::string u32(std::uint32_t value) { return std::string(reinterpret_cast<char*>(&value), 4); }

TEST(Cursor, ReadsWhatWasPutInTheSameOrder) {
  std::string bytes;
  putU8(bytes, 0xfe);
  putU32(bytes, 0xdeadbeef);
  putU64(bytes, 0x0102030405060708);
  putText(bytes, std::string("a\0b", 3));
  // -5 goes out as 0xfffffffb and i32() turns it back.
  putU32(bytes, static_cast<std::uint32_t>(-5));
  Cursor in(bytes);
  EXPECT_EQ(in.u8(), 0xfe);
  EXPECT_EQ(in.u32(), 0xdeadbeefU);
  EXPECT_EQ(in.u64(), 0x0102030405060708U);
  EXPECT_EQ(in.text(3), std::string("a\0b", 3));
  EXPECT_EQ(in.i32(), -5);
  EXPECT_TRUE(in.good());
  EXPECT_TRUE(in.atEnd());
}

// A read that the bytes left cannot give marks the cursor bad, and nothing
// is read from it after, however much is left.
TEST(Cursor, AReadPastTheEndOrABoundLeavesNothingToRead) {
  // text() takes the longest length allowed; count() takes the highest count and the bytes each
  // item needs. Five items of 4 bytes need 20, and only 12 are left.
  const struct {
    const char* what;
    std::string bytes;
    bool (*read)(Cursor&);
  } cases[] = {
      {"a byte of none", "", [](Cursor& in) { return in.u8() == 0; }},
      {"a u32 of three bytes", "abc", [](Cursor& in) { return in.u32() == 0; }},
      {"a u64 of seven bytes", "abcdefg", [](Cursor& in) { return in.u64() == 0; }},
      {"a text longer than the bytes", u32(5) + "abcd",
       [](Cursor& in) { return in.text(9).empty(); }},
      {"a text over its bound", u32(5) + "abcde", [](Cursor& in) { return in.text(4).empty(); }},
      {"a count over its bound", u32(3) + std::string(12, 'x'),
       [](Cursor& in) { return in.count(2, 4) == 0; }},
      {"a count the bytes left cannot hold", u32(5) + std::string(12, 'x'),
       [](Cursor& in) { return in.count(10, 4) == 0; }},
  };
  for (const auto& c : cases) {
    Cursor in(c.bytes);
    EXPECT_TRUE(c.read(in)) << c.what;
    EXPECT_FALSE(in.good()) << c.what;
    EXPECT_TRUE(in.atEnd()) << c.what;
  }
  // Whatever follows a bad read is not read either.
  const std::string cut = u32(9) + "abc" + u32(7);
  // The length says 9 but 7 bytes follow it. The u32 after that gives 0, though 7 bytes would be
  // enough for it.
  Cursor in(cut);
  EXPECT_EQ(in.text(100), "");
  EXPECT_EQ(in.u32(), 0U);
  EXPECT_FALSE(in.good());
  // At their bounds, they are taken.
  const std::string bounded = u32(4) + "abcd" + u32(3) + std::string(12, 'x');
  Cursor atBounds(bounded);
  EXPECT_EQ(atBounds.text(4), "abcd");
  // Three items of 4 bytes use exactly the 12 left.
  EXPECT_EQ(atBounds.count(3, 4), 3U);
  EXPECT_TRUE(atBounds.good());
}

}  // namespace
}  // namespace tagprobe
