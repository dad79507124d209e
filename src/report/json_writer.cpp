#include "report/json_writer.h"

#include <array>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tagprobe {

namespace {

// One UTF-8 sequence at the start of a text whose first byte is not ASCII:
// the bytes it takes and, when well-formed, its code point. An ill-formed one
// takes its lead byte and the continuation bytes that could still have
// completed it, so that the byte that broke it is read again on its own.
struct Sequence {
  std::size_t length = 1;
  unsigned int code = 0;
  bool valid = false;
};

Sequence sequenceAt(const unsigned char* at, const unsigned char* end) {
  const unsigned int lead = *at;
  std::size_t more = 0;
  // The range of the first continuation byte, narrower after the leads whose
  // short forms would be overlong, surrogates or past U+10FFFF.
  unsigned int low = 0x80;
  unsigned int high = 0xbf;
  Sequence sequence;
  if (lead >= 0xc2 && lead <= 0xdf) {
    more = 1;
    sequence.code = lead & 0x1fU;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    more = 2;
    sequence.code = lead & 0x0fU;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    more = 3;
    sequence.code = lead & 0x07U;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return sequence;
  }
  for (std::size_t i = 1; i <= more; ++i) {
    if (at + i == end) return sequence;
    const unsigned int byte = at[i];
    if (byte < low || byte > high) return sequence;
    sequence.code = (sequence.code << 6) | (byte & 0x3fU);
    sequence.length = i + 1;
    low = 0x80;
    high = 0xbf;
  }
  sequence.valid = true;
  return sequence;
}

// Whether a terminal would obey the character, or it would hide or reorder
// text: DEL, C1, zero-width and bidirectional controls, line and paragraph
// separators, the byte order mark.
bool obeyed(unsigned int code) {
  return code == 0x7f || (code >= 0x80 && code <= 0x9f) || (code >= 0x200b && code <= 0x200f) ||
         (code >= 0x2028 && code <= 0x202e) || (code >= 0x2060 && code <= 0x2069) || code == 0xfeff;
}

// The \uxxxx form of CODE, in lower-case hex.
struct Escape {
  char bytes[6];
};

Escape escapeOf(unsigned int code) {
  static constexpr char kHex[] = "0123456789abcdef";
  return {{'\\', 'u', kHex[(code >> 12) & 15], kHex[(code >> 8) & 15], kHex[(code >> 4) & 15],
           kHex[code & 15]}};
}

// For each byte: whether it stands as it is in a JSON string, as printable
// ASCII but the quote and the backslash do; any other needs a closer look.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> plain{};
  for (unsigned int byte = 0x20; byte < 0x7f; ++byte) plain[byte] = byte != '"' && byte != '\\';
  return plain;
}();

// Past the bytes from AT on that stand as they are, up to END. Most text is
// plain ASCII, so on x86-64 sixteen bytes are looked at in one step.
const unsigned char* plainRun(const unsigned char* at, const unsigned char* end) {
#if defined(__SSE2__)
  // As signed bytes, every byte from 0x80 up is below the space too.
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i del = _mm_set1_epi8(0x7f);
  while (end - at >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i special =
        _mm_or_si128(_mm_or_si128(_mm_cmplt_epi8(bytes, space), _mm_cmpeq_epi8(bytes, quote)),
                     _mm_or_si128(_mm_cmpeq_epi8(bytes, backslash), _mm_cmpeq_epi8(bytes, del)));
    const auto mask = static_cast<unsigned int>(_mm_movemask_epi8(special));
    if (mask != 0) return at + __builtin_ctz(mask);
    at += 16;
  }
#endif
  while (at != end && kPlain[*at]) ++at;
  return at;
}

}  // namespace

bool isUtf8(std::string_view text) {
  const auto* at = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* const end = at + text.size();
  while (at != end) {
    if (*at < 0x80) {
      ++at;
      continue;
    }
    const Sequence sequence = sequenceAt(at, end);
    if (!sequence.valid) return false;
    at += sequence.length;
  }
  return true;
}

void appendValidUtf8(std::string& out, std::string_view text) {
  const auto* const begin = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* const end = begin + text.size();
  const unsigned char* run = begin;
  const unsigned char* at = begin;
  while (at != end) {
    if (*at < 0x80) {
      ++at;
      continue;
    }
    const Sequence sequence = sequenceAt(at, end);
    if (sequence.valid) {
      at += sequence.length;
      continue;
    }
    out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(at - run));
    out += "\xef\xbf\xbd";
    at += sequence.length;
    run = at;
  }
  out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(at - run));
}

void appendJsonString(std::string& out, std::string_view text) {
  JsonWriter json(out);
  json.string(text);
}

void JsonWriter::quoted(std::string_view text) {
  const auto* const begin = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* const end = begin + text.size();
  const unsigned char* at = plainRun(begin, end);
  // Most strings are short and plain: quoted in one step.
  if (at == end && text.size() + 2 <= kBufferBytes) {
    char* out = room(text.size() + 2);
    *out = '"';
    if (!text.empty()) std::memcpy(out + 1, text.data(), text.size());
    out[text.size() + 1] = '"';
    used_ += text.size() + 2;
    return;
  }
  // The start of the bytes passed over that are still to be copied.
  const unsigned char* run = begin;
  const auto flush = [&] {
    put(reinterpret_cast<const char*>(run), static_cast<std::size_t>(at - run));
  };
  put('"');
  for (;;) {
    at = plainRun(at, end);
    if (at == end) break;
    const unsigned int byte = *at;
    if (byte >= 0x80) {
      const Sequence sequence = sequenceAt(at, end);
      if (sequence.valid && !obeyed(sequence.code)) {
        at += sequence.length;
        continue;
      }
      flush();
      if (sequence.valid) {
        put(escapeOf(sequence.code).bytes, sizeof(Escape::bytes));
      } else {
        put("\xef\xbf\xbd", 3);
      }
      at += sequence.length;
      run = at;
      continue;
    }
    flush();
    const char* shortForm = nullptr;
    switch (byte) {
      case '"':
        shortForm = "\\\"";
        break;
      case '\\':
        shortForm = "\\\\";
        break;
      case '\b':
        shortForm = "\\b";
        break;
      case '\f':
        shortForm = "\\f";
        break;
      case '\n':
        shortForm = "\\n";
        break;
      case '\r':
        shortForm = "\\r";
        break;
      case '\t':
        shortForm = "\\t";
        break;
      default:
        break;
    }
    if (shortForm) {
      put(shortForm, 2);
    } else {
      put(escapeOf(byte).bytes, sizeof(Escape::bytes));
    }
    run = ++at;
  }
  flush();
  put('"');
}

}  // namespace tagprobe
