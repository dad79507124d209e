// JSON written straight into a string, in the order the caller gives: no
// document is built, so the report costs what its bytes cost. Compact (no
// spaces), UTF-8 kept raw where it is safe to show.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>

namespace tagprobe {

// Where a printer's bytes go as it makes them: each piece is handed on at
// once, valid only for the call, so that a record of any size goes out in
// pieces and is never whole in memory. The pieces, joined, are the bytes the
// printer's string form returns.
using Pieces = std::function<void(std::string_view piece)>;

// Whether TEXT is well-formed UTF-8: no stray or missing continuation
// bytes, no overlong forms, no surrogates, nothing past U+10FFFF.
bool isUtf8(std::string_view text);

// Appends TEXT to OUT with each maximal ill-formed UTF-8 subsequence as one
// U+FFFD, as a JSON string holds it; everything else as it is.
void appendValidUtf8(std::string& out, std::string_view text);

// Appends TEXT to OUT as a quoted JSON string. Escaped: " and \ by a
// backslash; \b \f \n \r \t by their short forms; the other C0 controls, DEL,
// the C1 controls, the zero-width and bidirectional controls (U+200B-200F,
// U+202A-202E, U+2060-2069, U+FEFF) and the line and paragraph separators as
// \u00xx / \uxxxx in lower-case hex, so that nothing in it is obeyed or
// hidden by a terminal. Each maximal ill-formed UTF-8 subsequence becomes one
// U+FFFD. Everything else is copied as it is.
void appendJsonString(std::string& out, std::string_view text);

// Writes one JSON value into OUT, or hands it on to PIECES, piece by piece;
// the caller keeps objects and arrays balanced and gives each object member
// its key first. Commas are its own business. The pieces gather in a buffer
// of the writer's own, so that each costs a copy and not a call: OUT holds
// them, or PIECES had them, once finish() is called or the writer is gone.
// Handed on, a value holds no more memory than that buffer, whatever its
// size: a text longer than the buffer goes on from where it lies.
class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(&out) {}
  explicit JsonWriter(const Pieces& pieces) : pieces_(&pieces) {}
  ~JsonWriter() { finish(); }
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;

  // Appends what was written to OUT, or hands it on; writing may go on
  // after it.
  void finish() {
    deliver(buffer_, used_);
    used_ = 0;
  }

  void beginObject() { open('{'); }
  void endObject() { close('}'); }
  void beginArray() { open('['); }
  void endArray() { close(']'); }

  // The next member's name, one of the report's own, a literal: printable
  // ASCII with no quote or backslash, so written as it is.
  template <std::size_t kSize>
  void key(const char (&name)[kSize]) {
    static_assert(kSize + 3 <= kBufferBytes, "a key fits in the buffer");
    char* at = room(kSize + 3);
    if (comma_) *at++ = ',';
    *at++ = '"';
    std::memcpy(at, name, kSize - 1);
    at += kSize - 1;
    *at++ = '"';
    *at++ = ':';
    used_ = static_cast<std::size_t>(at - buffer_);
    comma_ = false;
  }

  // The next member's name, from the data: escaped as any string.
  void textKey(std::string_view name) {
    separate();
    quoted(name);
    put(':');
    comma_ = false;
  }

  void string(std::string_view text) {
    separate();
    quoted(text);
    done();
  }
  void null() { literal("null", 4); }
  void boolean(bool value) { value ? literal("true", 4) : literal("false", 5); }

  // The newline that ends a line of JSON Lines, after its value.
  void newline() { put('\n'); }

  // Any integer, in plain decimal with a leading '-' when negative.
  template <typename Integer>
  void number(Integer value) {
    static_assert(std::is_integral_v<Integer> && !std::is_same_v<Integer, bool>);
    separate();
    constexpr std::size_t kDigits = 24;
    char* at = room(kDigits);
    used_ = static_cast<std::size_t>(std::to_chars(at, at + kDigits, value).ptr - buffer_);
    done();
  }

 private:
  // Where SIZE more bytes may be written: SIZE is at most kBufferBytes.
  char* room(std::size_t size) {
    if (kBufferBytes - used_ < size) finish();
    return buffer_ + used_;
  }
  void put(char byte) { *room(1) = byte, ++used_; }
  void put(const char* bytes, std::size_t size) {
    if (size == 0) return;  // where BYTES may be null
    if (size > kBufferBytes) {
      finish();
      deliver(bytes, size);
      return;
    }
    std::memcpy(room(size), bytes, size);
    used_ += size;
  }

  // TEXT as a quoted string, escaped as appendJsonString() says.
  void quoted(std::string_view text);

  void deliver(const char* bytes, std::size_t size) {
    if (size == 0) return;
    if (pieces_) {
      (*pieces_)(std::string_view(bytes, size));
    } else {
      out_->append(bytes, size);
    }
  }

  // What comes before a value or a key: a comma after a sibling, nothing
  // after an opening bracket or a key.
  void separate() {
    if (comma_) put(',');
  }
  void done() { comma_ = true; }
  void literal(const char* word, std::size_t size) {
    separate();
    put(word, size);
    done();
  }
  void open(char bracket) {
    separate();
    put(bracket);
    comma_ = false;
  }
  void close(char bracket) {
    put(bracket);
    done();
  }

  static constexpr std::size_t kBufferBytes = 1024;

  std::string* out_ = nullptr;
  const Pieces* pieces_ = nullptr;
  char buffer_[kBufferBytes];
  std::size_t used_ = 0;
  bool comma_ = false;  // a value was just written at this level
};

}  // namespace tagprobe
