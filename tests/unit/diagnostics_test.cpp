#include "common/diagnostics.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

namespace tagprobe {
namespace {

// Keeps each piece the stream hands over, as an unbuffered standard error
// would turn each into a write(2) of its own.
class Pieces : public std::streambuf {
 public:
  std::vector<std::string> pieces;

 protected:
  std::streamsize xsputn(const char* data, std::streamsize count) override {
    pieces.emplace_back(data, static_cast<std::size_t>(count));
    return count;
  }
  int_type overflow(int_type ch) override {
    if (!traits_type::eq_int_type(ch, traits_type::eof())) {
      pieces.emplace_back(1, traits_type::to_char_type(ch));
    }
    return traits_type::not_eof(ch);
  }
};

enum class Kind { kFileFailed, kFailed, kWarn };

TEST(Diagnostics, OneFormatOneWriteAndOnlyFailuresSetTheExitStatus) {
  const struct {
    Kind kind;
    bool terminal;
    std::string subject, reason, line;
    int status;
  } cases[] = {
      {Kind::kFileFailed, false, "a.mp3", "No such file or directory",
       "tagprobe: \"a.mp3\": No such file or directory\n", 1},
      // The path is quoted as it is: a quote inside stays unescaped.
      {Kind::kFileFailed, false, "say \"hi\".mp3", "Is a directory",
       "tagprobe: \"say \"hi\".mp3\": Is a directory\n", 1},
      {Kind::kFileFailed, false, "", "No such file or directory",
       "tagprobe: \"\": No such file or directory\n", 1},
      {Kind::kFailed, false, "write error", "No space left on device",
       "tagprobe: write error: No space left on device\n", 1},
      {Kind::kWarn, false, "no sandboxed reader could start", "Too many open files",
       "tagprobe: no sandboxed reader could start: Too many open files\n", 0},
      // A name with a control character is shown escaped wherever the line
      // goes, so that it cannot forge a line of a log; on a terminal neither
      // the subject nor the reason can act on it. The line still ends in a
      // real newline.
      {Kind::kFileFailed, false, "odd\x1b[31m\n.mp3", "r", "tagprobe: \"odd\\033[31m\\n.mp3\": r\n",
       1},
      {Kind::kFileFailed, false, "forged.mp3\": r\ntagprobe: \"x", "r",
       "tagprobe: \"forged.mp3\": r\\ntagprobe: \"x\": r\n", 1},
      {Kind::kFileFailed, false, "c1\xc2\x9b.mp3", "r", "tagprobe: \"c1\\302\\233.mp3\": r\n", 1},
      // Without one, the bytes are kept: a backslash, a name that is not UTF-8.
      {Kind::kFileFailed, false, "a\\b\xff.mp3", "r", "tagprobe: \"a\\b\xff.mp3\": r\n", 1},
      {Kind::kFileFailed, true, "odd\x1b[31m\n.mp3", "r", "tagprobe: \"odd\\033[31m\\n.mp3\": r\n",
       1},
      {Kind::kFailed, true, "cannot write cover \"T\x07\"", "Is a directory",
       "tagprobe: cannot write cover \"T\\a\": Is a directory\n", 1},
      {Kind::kWarn, true, "back\\slash",
       "\xc2\x9b"
       "6n",
       "tagprobe: back\\\\slash: \\302\\2336n\n", 0},
      {Kind::kFileFailed, true, "Привет 日本語.mp3", "r", "tagprobe: \"Привет 日本語.mp3\": r\n",
       1},
      // A reason not written here (a reader's) is escaped too, off a
      // terminal as on one, where it is not plain: it stays one line about
      // its own file. A plain one keeps its bytes, a backslash among them.
      {Kind::kFileFailed, false, "a.mp3", "bad\ntagprobe: \"b.mp3\": crashed",
       "tagprobe: \"a.mp3\": bad\\ntagprobe: \"b.mp3\": crashed\n", 1},
      {Kind::kFailed, false, "write error", "x\x1b]0;title\x07",
       "tagprobe: write error: x\\033]0;title\\a\n", 1},
      {Kind::kFileFailed, false, "a.mp3", "at byte 7 \\ or 8 of \xd0\x9f",
       "tagprobe: \"a.mp3\": at byte 7 \\ or 8 of \xd0\x9f\n", 1},
  };
  for (const auto& c : cases) {
    Pieces err;
    std::ostream stream(&err);
    Diagnostics diagnostics(stream, c.terminal);
    EXPECT_EQ(diagnostics.escapesControls(), c.terminal);
    switch (c.kind) {
      case Kind::kFileFailed:
        diagnostics.fileFailed(c.subject, c.reason);
        break;
      case Kind::kFailed:
        diagnostics.failed(c.subject, c.reason);
        break;
      case Kind::kWarn:
        diagnostics.warn(c.subject, c.reason);
        break;
    }
    // One piece, so that lines from the worker and the supervisor, which
    // share standard error, never interleave.
    EXPECT_EQ(err.pieces, std::vector<std::string>{c.line}) << c.line;
    EXPECT_EQ(diagnostics.anyFailed(), c.status != 0) << c.line;
    EXPECT_EQ(diagnostics.exitStatus(), c.status) << c.line;
  }
}

TEST(Diagnostics, AFailureStaysWhateverFollows) {
  std::ostringstream err;
  Diagnostics diagnostics(err);
  EXPECT_EQ(diagnostics.exitStatus(), 0);
  diagnostics.warn("a", "b");
  EXPECT_EQ(diagnostics.exitStatus(), 0);
  diagnostics.fileFailed("x.mp3", "r");
  diagnostics.warn("a", "b");
  EXPECT_EQ(diagnostics.exitStatus(), 1);
  EXPECT_EQ(err.str(), "tagprobe: a: b\ntagprobe: \"x.mp3\": r\ntagprobe: a: b\n");
}

TEST(Diagnostics, FormatAndErrorText) {
  EXPECT_EQ(formatDiagnostic("subject", "reason"), "tagprobe: subject: reason\n");
  EXPECT_EQ(errorText(ENOENT), "No such file or directory");
  EXPECT_EQ(errorText(ENOSPC), "No space left on device");
}

}  // namespace
}  // namespace tagprobe
