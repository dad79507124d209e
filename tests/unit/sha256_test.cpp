/*
 * Checks sha256Hex() against known digests, as whole lower-case hexadecimal strings.
 */
#include "common/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace tagprobe {
namespace {

// The test vectors of FIPS 180-2.
TEST(Sha256, GivesTheStandardDigests) {
  // The third text is 56 bytes: with a padding byte and the 8-byte length it passes one 64-byte
  // block, so a second is hashed. The last is one NUL, given with its length.
  const struct {
    std::string bytes, digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {std::string("\0", 1), "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d"},
  };
  for (const auto& c : cases) EXPECT_EQ(sha256Hex(c.bytes), c.digest) << c.bytes.size();
}

}  // namespace
}  // namespace tagprobe
