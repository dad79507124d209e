#include "read/library_text.h"

#include <cstdint>
#include <string>

namespace tagprobe {

std::string utf8Text(const TagLib::String& text) {
  // The size first: the library's pointer to its units holds only until
  // the next call on the string.
  const std::size_t size = text.size();
  const wchar_t* units = text.toCWString();
  std::string out;
  // Most tag text is ASCII, a byte a unit.
  out.reserve(size);
  for (std::size_t i = 0; i < size; ++i) {
    // Unsigned, so that no value wchar_t can hold passes for ASCII.
    const std::uint32_t unit = std::char_traits<wchar_t>::to_int_type(units[i]);
    if (unit >= 0xD800) return text.to8Bit(true);
    if (unit < 0x80) {
      out += static_cast<char>(unit);
    } else if (unit < 0x800) {
      out += static_cast<char>(0xC0 | unit >> 6);
      out += static_cast<char>(0x80 | (unit & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | unit >> 12);
      out += static_cast<char>(0x80 | (unit >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (unit & 0x3F));
    }
  }
  return out;
}

}  // namespace tagprobe
