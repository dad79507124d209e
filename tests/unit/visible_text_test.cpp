#include "common/visible_text.h"

#include <gtest/gtest.h>

#include <string>

namespace tagprobe {
namespace {

TEST(VisibleText, EscapesWhatATerminalWouldActOnAndNothingElse) {
  const struct {
    std::string bytes, shown;
  } cases[] = {
      {"plain text", "plain text"},
      {"Привет 日本語 🎵", "Привет 日本語 🎵"},
      {"\x1b[2J", "\\033[2J"},
      {std::string("a\0b", 3), "a\\000b"},
      {"\a\b\t\n\v\f\r", "\\a\\b\\t\\n\\v\\f\\r"},
      {"back\\slash", "back\\\\slash"},
      {"\x7f", "\\177"},
      {"\xc2\x9b", "\\302\\233"},                      // CSI as a C1 control
      {"\xc2\xa0", "\xc2\xa0"},                        // no-break space: printable
      {"\x9b", "\\233"},                               // a lone continuation byte
      {"\xc3", "\\303"},                               // a sequence cut short
      {"\xc0\xaf", "\\300\\257"},                      // overlong '/'
      {"\xed\xa0\x80", "\\355\\240\\200"},             // a UTF-16 surrogate
      {"\xf4\x90\x80\x80", "\\364\\220\\200\\200"},    // past U+10FFFF
      {"\xc2\x80|\xc2\x9f", "\\302\\200|\\302\\237"},  // both ends of C1
      {"\x01|\x1f", "\\001|\\037"},                    // both ends of C0
      // Text that would reorder or hide what the terminal shows.
      {"abc\u202Edcba", "abc\\u202Edcba"},
      {"\u202A\u2066\u2069\u200E\u200F", "\\u202A\\u2066\\u2069\\u200E\\u200F"},
      {"line\u2028para\u2029", "line\\u2028para\\u2029"},
      {"zero\u200Bwidth\uFEFF\u2060", "zero\\u200Bwidth\\uFEFF\\u2060"},
      {"\u2010\u2030\u206A", "\u2010\u2030\u206A"},  // their neighbours are shown
  };
  for (const auto& c : cases) EXPECT_EQ(visibleText(c.bytes), c.shown) << c.shown;
}

// Plain text is what shows as it is anywhere: what visibleText() would change
// is not plain, but for a backslash, which acts on nothing.
TEST(VisibleText, PlainTextIsWhatNeedsNoEscapeButABackslash) {
  const struct {
    std::string text;
    bool plain;
  } cases[] = {
      {"", true},
      {"No such file or directory", true},
      {"Привет 日本語 🎵", true},
      {"a\\b", true},
      {"line\nbreak", false},
      {"\x1b[2J", false},
      {"\x7f", false},
      {"\xc2\x9b", false},
      {"\xff", false},
      {"\xc3", false},
      {"abc\u202Edcba", false},
      {"zero\u200Bwidth", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isPlainText(c.text), c.plain) << visibleText(c.text);
    EXPECT_EQ(plainText(c.text), c.plain ? c.text : visibleText(c.text)) << visibleText(c.text);
  }
}

}  // namespace
}  // namespace tagprobe
