// SHA-256 digests, for the pictures the JSON report names and the short
// names of long picture files.
#pragma once

#include <string>
#include <string_view>

namespace tagprobe {

// The SHA-256 digest of BYTES as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view bytes);

}  // namespace tagprobe
