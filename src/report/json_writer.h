// JSON written straight into a string, in the order the caller gives: no
// document is built, so the report costs what its bytes cost. Compact (no
// spaces), UTF-8 kept raw where it is safe to show.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

namespace tagprobe {

// Whether TEXT is well-formed UTF-8: no stray or missing continuation
// bytes, no overlong forms, no surrogates, nothing past U+10FFFF.
bool isUtf8(std::string_view text);

// Appends TEXT to OUT as a quoted JSON string. Escaped: " and \ by a
// backslash; \b \f \n \r \t by their short forms; the other C0 controls, DEL,
// the C1 controls, the zero-width and bidirectional controls (U+200B-200F,
// U+202A-202E, U+2060-2069, U+FEFF) and the line and paragraph separators as
// \u00xx / \uxxxx in lower-case hex, so that nothing in it is obeyed or
// hidden by a terminal. Each maximal ill-formed UTF-8 subsequence becomes one
// U+FFFD. Everything else is copied as it is.
void appendJsonString(std::string& out, std::string_view text);

// Writes one JSON value into OUT, piece by piece; the caller keeps objects
// and arrays balanced and gives each object member its key first. Commas
// are its own business.
class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

  void beginObject() { open('{'); }
  void endObject() { close('}'); }
  void beginArray() { open('['); }
  void endArray() { close(']'); }

  // The next member's name, one of the report's own, a literal: printable
  // ASCII with no quote or backslash, so written as it is, in one append.
  template <std::size_t kSize>
  void key(const char (&name)[kSize]) {
    char piece[kSize + 3];
    std::size_t length = 0;
    if (comma_) piece[length++] = ',';
    piece[length++] = '"';
    std::memcpy(piece + length, name, kSize - 1);
    length += kSize - 1;
    piece[length++] = '"';
    piece[length++] = ':';
    out_.append(piece, length);
    comma_ = false;
  }
  // The next member's name, from the data: escaped as any string.
  void textKey(std::string_view name) {
    separate();
    appendJsonString(out_, name);
    out_ += ':';
    comma_ = false;
  }

  void string(std::string_view text) {
    separate();
    appendJsonString(out_, text);
    done();
  }
  void null() { literal("null"); }
  void boolean(bool value) { literal(value ? "true" : "false"); }

  // Any integer, in plain decimal with a leading '-' when negative.
  template <typename Integer>
  void number(Integer value) {
    static_assert(std::is_integral_v<Integer> && !std::is_same_v<Integer, bool>);
    separate();
    char digits[24];
    const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
    out_.append(digits, end.ptr);
    done();
  }

 private:
  // What comes before a value or a key: a comma after a sibling, nothing
  // after an opening bracket or a key.
  void separate() {
    if (comma_) out_ += ',';
  }
  void done() { comma_ = true; }
  void literal(std::string_view word) {
    separate();
    out_ += word;
    done();
  }
  void open(char bracket) {
    separate();
    out_ += bracket;
    comma_ = false;
  }
  void close(char bracket) {
    out_ += bracket;
    done();
  }

  std::string& out_;
  bool comma_ = false;  // a value was just written at this level
};

}  // namespace tagprobe
