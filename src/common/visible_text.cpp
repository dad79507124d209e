#include "common/visible_text.h"

#include <cstdio>

namespace tagprobe {

namespace {

// Characters that are printable but rearrange or hide what a terminal shows:
// the bidirectional embeddings, overrides and isolates and the marks, the
// line and paragraph separators, and the zero-width ones.
bool reordersOrHides(unsigned int code) {
  return (code >= 0x200b && code <= 0x200f) || (code >= 0x2028 && code <= 0x202e) ||
         (code >= 0x2060 && code <= 0x2069) || code == 0xfeff;
}

// The length of the valid UTF-8 sequence of a printable character at the
// start of BYTES, or 0 when the first byte has to be escaped. CODE is the
// character, so that the caller can tell the ones to show as \uXXXX.
std::size_t printableLength(std::string_view bytes, unsigned int& code) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(0);
  code = lead;
  if (lead < 0x80) return lead >= 0x20 && lead != 0x7f && lead != '\\' ? 1 : 0;
  std::size_t length = 0;
  code = 0;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
    code = lead & 0x1fU;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    code = lead & 0x0fU;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    code = lead & 0x07U;
  } else {
    return 0;
  }
  if (bytes.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xc0U) != 0x80) return 0;
    code = (code << 6) | (byte(i) & 0x3fU);
  }
  const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
  const bool surrogate = code >= 0xd800 && code <= 0xdfff;
  const bool c1 = code >= 0x80 && code <= 0x9f;
  if (overlong || surrogate || c1 || code > 0x10ffff) return 0;
  return length;
}

void escapeByte(std::string& out, unsigned char byte) {
  switch (byte) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\v':
      out += "\\v";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\\':
      out += "\\\\";
      return;
    default:
      out += '\\';
      out += static_cast<char>('0' + ((byte >> 6) & 7));
      out += static_cast<char>('0' + ((byte >> 3) & 7));
      out += static_cast<char>('0' + (byte & 7));
  }
}

}  // namespace

std::string visibleText(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    unsigned int code = 0;
    const std::size_t length = printableLength(bytes.substr(at), code);
    if (length == 0) {
      escapeByte(out, static_cast<unsigned char>(bytes[at]));
      ++at;
    } else if (reordersOrHides(code)) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04X", code);
      out += escaped;
      at += length;
    } else {
      out.append(bytes.substr(at, length));
      at += length;
    }
  }
  return out;
}

bool hasControl(std::string_view text) {
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x20 || byte == 0x7f) return true;
    // U+0080 to U+009F are 0xC2 0x80 to 0xC2 0x9F.
    if (byte == 0xc2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) <= 0x9f &&
        static_cast<unsigned char>(text[at + 1]) >= 0x80) {
      return true;
    }
  }
  return false;
}

bool isPlainText(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    if (text[at] == '\\') {
      ++at;
      continue;
    }
    unsigned int code = 0;
    const std::size_t length = printableLength(text.substr(at), code);
    if (length == 0 || reordersOrHides(code)) return false;
    at += length;
  }
  return true;
}

std::string plainText(std::string_view text) {
  return isPlainText(text) ? std::string(text) : visibleText(text);
}

std::string quotedName(std::string_view text) {
  return hasControl(text) ? quoted(visibleText(text)) : quoted(text);
}

std::string quoted(std::string_view text) {
  std::string result;
  result.reserve(text.size() + 2);
  result += '"';
  result += text;
  result += '"';
  return result;
}

}  // namespace tagprobe
