// The JSON writer against the report it replaced: nlohmann's dump, with
// invalid UTF-8 replaced, followed by a pass that escaped what a terminal
// would obey. The old path is kept here, and only here, as the reference:
// every line must come out byte for byte as it did.
#include "report/json_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "report/json_report.h"

namespace tagprobe {
namespace {

using Json = nlohmann::ordered_json;

// The report as it was written before the writer, kept as it was.
namespace reference {

// dump() with its default error handler throws type_error on the first byte that is not UTF-8, so
// the text counts as UTF-8 exactly when the call returns. The dumped string itself is thrown away.
bool isUtf8(std::string_view bytes) {
  try {
    static_cast<void>(Json(bytes).dump());
    return true;
  } catch (const Json::type_error&) {
    return false;
  }
}

Json tagObject(const TagFields& tag) {
  return Json{{"title", tag.title},     {"artist", tag.artist}, {"album", tag.album},
              {"comment", tag.comment}, {"genre", tag.genre},   {"year", tag.year},
              {"track", tag.track}};
}

// FILES runs beside info.pictures by index and may be shorter or hold empty entries; in both cases
// the picture's "file" is null.
Json pictureList(const MediaInfo& info, const std::vector<std::optional<std::string>>& files) {
  Json list = Json::array();
  for (std::size_t i = 0; i < info.pictures.size(); ++i) {
    const Picture& picture = info.pictures[i];
    const char* type = pictureTypeName(picture.type);
    const std::optional<std::string> none;
    // NONE is a named const object so that both branches are lvalues of one type and the reference
    // binds without copying a string.
    const std::optional<std::string>& written = i < files.size() ? files[i] : none;
    // A null type name has to become Json(nullptr) here, as a JSON string cannot be built from a
    // null pointer. Wrapping both branches in Json also gives the conditional a single type.
    list.push_back(Json{{"type", type ? Json(type) : Json(nullptr)},
                        {"mime", picture.mime.empty() ? Json(nullptr) : Json(picture.mime)},
                        {"description", picture.description},
                        {"bytes", picture.size},
                        {"sha256", picture.sha256},
                        {"file", written ? Json(*written) : Json(nullptr)}});
  }
  return list;
}

// "bitsPerSample" is entered as null first to claim its place before "codec". Json keeps keys in
// order of insertion, and a later assignment through operator[] changes the value but not the
// position.
Json audioObject(const AudioFields& audio) {
  Json object{{"bitrate", audio.bitrate},
              {"sampleRate", audio.sampleRate},
              {"channels", audio.channels},
              {"lengthMs", audio.lengthMs},
              {"bitsPerSample", nullptr}};
  if (audio.bitsPerSample) object["bitsPerSample"] = *audio.bitsPerSample;
  object["codec"] = audio.codec.empty() ? Json(nullptr) : Json(audio.codec);
  // Three states become null, true or false, so an unknown answer is not mistaken for "no". The
  // bitrate mode below spells its unknown state as a word instead.
  object["lossless"] = audio.lossless == AudioFields::kUnknown
                           ? Json(nullptr)
                           : Json(audio.lossless == AudioFields::kYes);
  object["bitrateMode"] = audio.bitrateMode == AudioFields::kConstant   ? "constant"
                          : audio.bitrateMode == AudioFields::kVariable ? "variable"
                                                                        : "unknown";
  return object;
}

// Decodes the character at the front of BYTES and returns its code if it must be escaped, or 0 if
// it may stay. LENGTH is set only along with a code other than 0, so a caller may not use it after
// a 0.
unsigned int obeyed(std::string_view bytes, std::size_t& length) {
  const auto at = [&](std::size_t i) {
    // Reading past the end gives 0, which lets the checks below look two bytes ahead without
    // testing the size each time.
    return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0U;
  };
  if (at(0) == 0x7f) return length = 1, 0x7fU;
  // After the lead byte 0xc2 the second byte equals the code point: 0xc2 0x85 is U+0085, so at(1)
  // is returned as it is.
  if (at(0) == 0xc2 && at(1) >= 0x80 && at(1) <= 0x9f) return length = 2, at(1);
  if (at(0) == 0xe2 || at(0) == 0xef) {
    // Puts a three-byte sequence together: e2 80 ae gives 0x2000 | 0x000 | 0x2e = 0x202e, and ef
    // bb bf gives 0xf000 | 0xec0 | 0x3f = 0xfeff. The continuation bytes are not checked, which
    // relies on the text being valid UTF-8 already, as dump leaves it.
    const unsigned int code = ((at(0) & 0x0fU) << 12) | ((at(1) & 0x3fU) << 6) | (at(2) & 0x3fU);
    if ((code >= 0x200b && code <= 0x200f) || (code >= 0x2028 && code <= 0x202e) ||
        (code >= 0x2060 && code <= 0x2069) || code == 0xfeff) {
      return length = 3, code;
    }
  }
  return 0;
}

// Expects the output of dump, where quotes, backslashes and C0 controls are already escaped. Run
// before dump, it would have its own backslashes doubled. It can treat the whole line alike
// because the punctuation between strings is plain ASCII that obeyed() lets through.
std::string escapeForTerminals(std::string text) {
  std::size_t at = 0;
  std::size_t length = 0;
  while (at < text.size() && obeyed(std::string_view(text).substr(at), length) == 0) ++at;
  // Nothing to escape is the common way out and gives the text back without rebuilding it.
  if (at == text.size()) return text;
  std::string out(text, 0, at);
  while (at < text.size()) {
    const unsigned int code = obeyed(std::string_view(text).substr(at), length);
    if (code == 0) {
      // Moving on one byte at a time is enough even inside a longer character, since continuation
      // bytes lie in 0x80 to 0xbf and none of the leads that obeyed() looks for do.
      out += text[at++];
      continue;
    }
    // The codes found have at most four hex digits, so the escape takes six characters and a NUL,
    // which fits in twelve.
    char escaped[12];
    std::snprintf(escaped, sizeof escaped, "\\u%04x", code);
    out += escaped;
    // Skips the whole character, one to three bytes, so that its continuation bytes do not follow
    // the escape into the output.
    at += length;
  }
  return out;
}

std::string dumped(const Json& value) {
  // The -1 asks for compact output on one line, and false leaves characters beyond ASCII as they
  // are. Invalid bytes are replaced here, before the escaping pass decodes anything.
  return escapeForTerminals(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// The order of these assignments is the order of the keys in the line. Every key is written for
// every file, with null where there is nothing to say, so readers see one fixed set of keys.
std::string jsonLine(const JsonFile& file) {
  const MediaInfo* info = file.info;
  const bool recognised = info && info->recognised;
  Json object;
  object["path"] = std::string(file.path);
  // The path above loses its invalid bytes to replacement, so only then are the raw bytes added as
  // base64. For a path that is UTF-8 this is null.
  object["pathBytes"] = isUtf8(file.path) ? Json(nullptr) : Json(base64(file.path));
  object["recognised"] = recognised;
  object["format"] = recognised ? Json(info->format) : Json(nullptr);
  object["tag"] = recognised && info->tag ? tagObject(*info->tag) : Json(nullptr);
  Json properties = nullptr;
  if (recognised) {
    properties = Json::object();
    // A key that comes twice keeps the place of its first appearance and the values of its last:
    // A=1, B=2, A=3 gives {"A":3,"B":2} in outline. The writer under test must match this.
    for (const auto& [key, values] : info->properties) properties[key] = values;
  }
  object["properties"] = properties;
  // Entered as null to hold their places before "audio"; the block below fills them in only for a
  // file with MP4 fields.
  object["mp4"] = nullptr;
  object["cover"] = nullptr;
  if (recognised && info->mp4) {
    const Mp4Fields& mp4 = *info->mp4;
    object["mp4"] = Json{{"grouping", mp4.grouping},
                         {"composer", mp4.composer},
                         {"disk", mp4.disk},
                         {"bpm", mp4.bpm}};
    // The size of the cover is given even when no cover file was written, in which case only
    // "file" is null.
    object["cover"] = Json{{"file", file.coverFile ? Json(*file.coverFile) : Json(nullptr)},
                           {"bytes", mp4.cover.size()}};
  }
  object["audio"] = recognised && info->audio ? audioObject(*info->audio) : Json(nullptr);
  // Null means the file has no chapter information, while an engaged but empty list comes out as
  // [].
  Json chapters = nullptr;
  if (recognised && info->chapters) {
    chapters = Json::array();
    for (const Chapter& chapter : *info->chapters) {
      chapters.push_back(
          Json{{"start_ms", chapter.startMs}, {"end_ms", chapter.endMs}, {"title", chapter.title}});
    }
  }
  object["chapters"] = chapters;
  object["pictures"] = recognised ? pictureList(*info, file.pictureFiles) : Json(nullptr);
  object["check"] = nullptr;
  // Errors and warnings do not depend on INFO, so a file that could not be read still reports
  // them.
  object["errors"] = file.errors;
  object["warnings"] = file.warnings;
  return dumped(object) + '\n';
}

}  // namespace reference

// appendJsonString adds to the end of OUT and writes the surrounding quotes itself, which is why
// expected values in the tests carry them.
std::string written(std::string_view text) {
  std::string out;
  appendJsonString(out, text);
  return out;
}

const std::string kReplacement = "\xef\xbf\xbd";

std::string repeated(const std::string& piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(JsonWriter, TrickyTextIsWrittenAsTheOldReportWroteIt) {
  const std::string r = kReplacement;
  // In the rows with broken UTF-8, a sequence cut short gives one replacement for all its good
  // bytes (e2 82 before 'z' gives one), while a byte that can never follow its lead starts a new
  // error (ed a0 80 gives three). In new rows, mind that a \x escape swallows every hex digit
  // after it, and that text with a NUL needs a std::string with a length.
  const struct {
    const char* what;
    std::string text, expected;  // EXPECTED without its quotes
  } cases[] = {
      {"empty", "", ""},
      {"plain ASCII", "Hello, World 1/2 ~", "Hello, World 1/2 ~"},
      {"quote and backslash", "a\"b\\c", "a\\\"b\\\\c"},
      {"the short escapes", "\b\f\n\r\t", "\\b\\f\\n\\r\\t"},
      {"NUL", std::string(1, '\0'), "\\u0000"},
      {"the other C0 controls", "\x01\x07\x0b\x0e\x1b\x1f",
       "\\u0001\\u0007\\u000b\\u000e\\u001b\\u001f"},
      {"DEL", "\x7f", "\\u007f"},
      {"first and last C1 control", "\xc2\x80\xc2\x9f", "\\u0080\\u009f"},
      {"no-break space after C1", "\xc2\xa0", "\xc2\xa0"},
      {"right-to-left override", "\xe2\x80\xae", "\\u202e"},
      {"left-to-right isolate", "\xe2\x81\xa6", "\\u2066"},
      {"pop directional isolate, last of its range", "\xe2\x81\xa9", "\\u2069"},
      {"just past the isolates", "\xe2\x81\xaa", "\xe2\x81\xaa"},
      {"zero-width space", "\xe2\x80\x8b", "\\u200b"},
      {"hair space, before it", "\xe2\x80\x8a", "\xe2\x80\x8a"},
      {"byte order mark", "\xef\xbb\xbf", "\\ufeff"},
      {"line and paragraph separators", "\xe2\x80\xa8\xe2\x80\xa9", "\\u2028\\u2029"},
      {"per mille, after the embeddings", "\xe2\x80\xb0", "\xe2\x80\xb0"},
      {"two and three bytes", "\xc3\xa9\xe6\x97\xa5", "\xc3\xa9\xe6\x97\xa5"},
      {"four bytes", "\xf0\x9f\x8e\xb5", "\xf0\x9f\x8e\xb5"},
      {"the last code point", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
      {"replacement character itself", "\xef\xbf\xbd", "\xef\xbf\xbd"},
      {"stray continuation byte", "a\x80z", "a" + r + "z"},
      {"bytes never in UTF-8", "\xc0\xc1\xf5\xff", r + r + r + r},
      {"Latin-1", "caf\xe9!", "caf" + r + "!"},
      {"overlong NUL", "\xc0\x80", r + r},
      {"overlong three bytes", "\xe0\x80\xaf", r + r + r},
      {"overlong four bytes", "\xf0\x8f\xbf\xbf", r + r + r + r},
      {"surrogate, high", "\xed\xa0\x80", r + r + r},
      {"surrogate, low", "\xed\xbf\xbf", r + r + r},
      {"surrogate pair", "\xed\xa0\xbd\xed\xb2\xa9", r + r + r + r + r + r},
      {"past U+10FFFF", "\xf4\x90\x80\x80", r + r + r + r},
      {"cut short before ASCII", "\xe2\x82z", r + "z"},
      {"cut short before a lead byte", "\xf0\x9f\x8e\xc3\xa9", r + "\xc3\xa9"},
      {"cut short at the end", "end\xf0\x9f\x8e", "end" + r},
      {"lead byte alone at the end", "x\xc3", "x" + r},
      {"cut short before a quote", "\xe2\x80\"", r + "\\\""},
      {"cut short before DEL", "\xc3\x7f", r + "\\u007f"},
      // Longer than the writer gathers before it appends: runs and escapes
      // that cross that bound, and a run larger than all of it.
      {"a plain run past the writer's buffer", std::string(3000, 'a'), std::string(3000, 'a')},
      {"short escapes past the writer's buffer", std::string(1500, '\n'), repeated("\\n", 1500)},
      {"long escapes past the writer's buffer", std::string(700, '\x01'), repeated("\\u0001", 700)},
      {"replacements past the writer's buffer", std::string(500, '\xff'), repeated(r, 500)},
      {"runs between escapes past the writer's buffer", repeated("abcdefg\t", 300),
       repeated("abcdefg\\t", 300)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string expected = "\"" + c.expected + "\"";
    EXPECT_EQ(written(c.text), expected);
    // Holding the reference to the same table shows that a row is right for the old report too,
    // not merely for the writer.
    EXPECT_EQ(reference::dumped(Json(c.text)), expected);
    // The unqualified isUtf8 is the one under test, and the reference's own must be named in full.
    EXPECT_EQ(isUtf8(c.text), reference::isUtf8(c.text));
  }
  // A view of nothing, whose data is null.
  EXPECT_EQ(written(std::string_view()), "\"\"");
}

// Every string of one and two bytes, and of three and four from the bytes
// where the rules of UTF-8 change, between ASCII letters.
TEST(JsonWriter, EveryShortByteStringIsWrittenAsTheOldReportWroteIt) {
  // The loops add 65,792 strings of one or two bytes, 34 cubed = 39,304 of three, and 4 times as
  // many, 157,216, of four.
  std::vector<std::string> texts;
  for (unsigned int a = 0; a < 256; ++a) {
    texts.emplace_back(1, static_cast<char>(a));
    for (unsigned int b = 0; b < 256; ++b) {
      texts.push_back({static_cast<char>(a), static_cast<char>(b)});
    }
  }
  // 0x80, 0x8f, 0x90, 0x9f, 0xa0 and 0xbf bound what may follow the leads 0xe0, 0xed, 0xf0 and
  // 0xf4. Others, such as 0x85, 0xa8 and 0xae, complete characters that are escaped: e2 80 a8 is
  // U+2028.
  const unsigned char edges[] = {0x00, 0x0a, 0x22, 0x41, 0x5c, 0x7f, 0x80, 0x81, 0x85,
                                 0x8f, 0x90, 0x9f, 0xa0, 0xa8, 0xae, 0xbb, 0xbf, 0xc0,
                                 0xc1, 0xc2, 0xdf, 0xe0, 0xe1, 0xe2, 0xec, 0xed, 0xee,
                                 0xef, 0xf0, 0xf1, 0xf3, 0xf4, 0xf5, 0xff};
  for (const unsigned char a : edges) {
    for (const unsigned char b : edges) {
      for (const unsigned char c : edges) {
        const std::string three = {static_cast<char>(a), static_cast<char>(b),
                                   static_cast<char>(c)};
        texts.push_back(three);
        // Four bytes only after the leads of four.
        if (a < 0xf0 || a > 0xf4) continue;
        for (const unsigned char d : edges) texts.push_back(three + static_cast<char>(d));
      }
    }
  }
  std::size_t wrong = 0;
  for (const std::string& text : texts) {
    // The letters make sure that a sequence cut short meets ASCII rather than the end of the text,
    // and that a swallowed or lost neighbour shows up as a difference.
    const std::string framed = "x" + text + "y";
    const std::string got = written(framed);
    const std::string want = reference::dumped(Json(framed));
    if (got != want || isUtf8(framed) != reference::isUtf8(framed)) {
      ADD_FAILURE() << testing::PrintToString(framed) << ": " << testing::PrintToString(got)
                    << " instead of " << testing::PrintToString(want);
      // ADD_FAILURE does not end the test, so the count keeps one mistake from filling the log
      // with thousands of strings.
      if (++wrong == 10) break;
    }
  }
}

// Plain runs are passed over many bytes at a time: a byte that needs a look,
// or a sequence, at any place in a long run, across where such steps end.
TEST(JsonWriter, WhatNeedsALookIsFoundAnywhereInALongRun) {
  std::vector<std::string> pieces = {
      "\"",          "\\",   "\n",       std::string(1, '\0'), "\x1f",         "\x7f",
      "\x80",        "\xff", "\xc3\xa9", "\xc2\x85",           "\xe2\x80\xae", "\xf0\x9f\x8e\xb5",
      "\xf0\x9f\x8e"};
  // These are the plain neighbours of bytes that need a look: 0x20 comes after the controls, 0x21
  // before the quote, 0x5b and 0x5d on either side of the backslash, 0x7e before DEL. A range
  // check off by one would escape one of them.
  for (const unsigned int byte : {0x20U, 0x21U, 0x5bU, 0x5dU, 0x7eU}) {
    pieces.emplace_back(1, static_cast<char>(byte));
  }
  std::size_t wrong = 0;
  for (const std::string& piece : pieces) {
    for (std::size_t before = 0; before <= 40; ++before) {
      // The letters always add up to 40, so each piece visits every offset from the very start of
      // the text to its very end.
      const std::string text = std::string(before, 'a') + piece + std::string(40 - before, 'b');
      const std::string got = written(text);
      const std::string want = reference::dumped(Json(text));
      if (got != want) {
        ADD_FAILURE() << testing::PrintToString(text) << ": " << testing::PrintToString(got)
                      << " instead of " << testing::PrintToString(want);
        if (++wrong == 10) return;
      }
    }
  }
}

// No call here asks for a comma or colon: the writer must place them from the order of calls
// alone, including after an empty container and after a nested one closes.
TEST(JsonWriter, WritesNumbersLiteralsAndNestingCompactly) {
  std::string out;
  JsonWriter json(out);
  json.beginObject();
  json.key("a");
  json.beginArray();
  json.endArray();
  json.key("b");
  json.beginObject();
  json.endObject();
  json.key("c");
  json.beginArray();
  // The lowest signed and highest unsigned 64-bit values do not fit in each other's type, so
  // number() may not pass both through one of them.
  json.number(std::numeric_limits<std::int64_t>::min());
  json.number(std::numeric_limits<std::uint64_t>::max());
  json.number(INT_MIN);
  json.number(0U);
  json.boolean(true);
  json.boolean(false);
  json.null();
  json.beginArray();
  json.string("");
  json.endArray();
  json.endArray();
  // The quote and DEL check that a key given as text is escaped just as a string value is.
  json.textKey("k\"\x7f");
  json.null();
  json.endObject();
  // The writer gathers output before it appends, so OUT is compared only after finish().
  json.finish();
  EXPECT_EQ(out, R"({"a":[],"b":{},"c":[-9223372036854775808,18446744073709551615,)"
                 R"(-2147483648,0,true,false,null,[""]],"k\"\u007f":null})");
}

// Random text: ASCII, bytes of any value and pieces that need care, mixed.
class Random {
 public:
  // All draws come from one engine, so adding or moving a draw changes everything generated after
  // it for the same seed.
  explicit Random(unsigned int seed) : engine_(seed) {}

  // Gives 0 to bound - 1. BOUND must not be 0, as bound - 1 would wrap round to the largest
  // size_t.
  std::size_t below(std::size_t bound) {
    return std::uniform_int_distribution<std::size_t>(0, bound - 1)(engine_);
  }
  // below(100) gives 0 to 99, so chance(30) holds for the thirty values 0 to 29.
  bool chance(unsigned int percent) { return below(100) < percent; }

  // Joins up to eleven parts: about half are lower-case letters, a quarter single bytes of any
  // value and a quarter entries of kPieces. Nothing separates them, so a truncated piece may be
  // completed or broken by what comes next.
  std::string text() {
    static const char* const kPieces[] = {
        "\"",           "\\",           "\n",           "\x7f",         "\xc2\x85",
        "\xc2\xa0",     "\xe2\x80\xae", "\xe2\x81\xa6", "\xe2\x80\x8b", "\xef\xbb\xbf",
        "\xe2\x80\xa8", "\xed\xa0\x80", "\xc0\xaf",     "\xf0\x9f\x8e", "\xf0\x9f\x8e\xb5",
        "\xc3\xa9",     "\xe6\x97\xa5", "\xf4\x90\x80", "\x80",         "\xff"};
    std::string out;
    const std::size_t parts = below(12);
    for (std::size_t i = 0; i < parts; ++i) {
      switch (below(4)) {
        case 0:
          out += static_cast<char>(below(256));
          break;
        case 1:
          out += kPieces[below(std::size(kPieces))];
          break;
        default:
          out += static_cast<char>('a' + below(26));
          break;
      }
    }
    return out;
  }

  template <typename Integer>
  Integer number() {
    using Limits = std::numeric_limits<Integer>;
    // Random values alone would hardly ever hit the limits, so they are drawn on purpose. For
    // unsigned types min() is 0 as well, which makes zero come up about half the time.
    switch (below(4)) {
      case 0:
        return Limits::min();
      case 1:
        return Limits::max();
      case 2:
        return Integer{0};
      default:
        return std::uniform_int_distribution<Integer>(Limits::min(), Limits::max())(engine_);
    }
  }

  std::optional<std::string> maybeText() {
    if (chance(30)) return std::nullopt;
    return text();
  }

  std::vector<std::string> texts() {
    std::vector<std::string> out(below(4));
    for (std::string& each : out) each = text();
    return out;
  }

 private:
  std::mt19937 engine_;
};

// The other fields are filled in even when RECOGNISED is false, so the tests also show that the
// line leaves them out in that case.
MediaInfo randomInfo(Random& random) {
  MediaInfo info;
  info.recognised = random.chance(80);
  info.format = random.text();
  const std::size_t properties = random.below(6);
  for (std::size_t i = 0; i < properties; ++i) {
    // Now and then a key twice, which only a forged record holds.
    if (i > 0 && random.chance(20)) {
      info.properties.emplace_back(info.properties[random.below(i)].first, random.texts());
    } else {
      info.properties.emplace_back(random.text(), random.texts());
    }
  }
  // Sorting puts equal keys side by side, while the unsorted half can leave them apart. The last
  // values must win in both.
  if (random.chance(50)) std::sort(info.properties.begin(), info.properties.end());
  if (random.chance(70)) {
    // Values go in by position, so a change to the order of the fields in TagFields has to be
    // followed here.
    info.tag = TagFields{random.text(), random.text(),
                         random.text(), random.number<unsigned int>(),
                         random.text(), random.number<unsigned int>(),
                         random.text()};
  }
  if (random.chance(40)) {
    info.mp4 = Mp4Fields{random.text(), random.text(), random.number<unsigned int>(),
                         random.number<unsigned int>(), std::string(random.below(40), 'x')};
  }
  if (random.chance(70)) {
    std::optional<int> bits;
    if (random.chance(50)) bits = random.number<int>();
    info.audio = AudioFields{random.number<int>(),
                             random.number<int>(),
                             random.number<int>(),
                             random.number<int>(),
                             random.number<int>(),
                             bits,
                             "",
                             AudioFields::kUnknown,
                             AudioFields::kUnknown};
  }
  if (random.chance(40)) {
    // Engages the optional before chapters are added, so a count of 0 gives an empty list, which
    // must be written as [] and not as null.
    info.chapters.emplace();
    const std::size_t chapters = random.below(4);
    for (std::size_t i = 0; i < chapters; ++i) {
      info.chapters->push_back(
          {random.number<std::int64_t>(), random.number<std::int64_t>(), random.text()});
    }
  }
  const std::size_t pictures = random.below(4);
  for (std::size_t i = 0; i < pictures; ++i) {
    Picture picture;
    // The range is -20 to 279, to include numbers that are no picture type. The cast comes before
    // the subtraction because below() is unsigned and would wrap round.
    picture.type = random.chance(20) ? kNoPictureType : static_cast<int>(random.below(300)) - 20;
    picture.mime = random.chance(30) ? "" : random.text();
    picture.description = random.text();
    picture.size = random.number<std::uint32_t>();
    picture.sha256 = random.text();
    info.pictures.push_back(picture);
  }
  return info;
}

// TEXT as a line shows it once parsed: what is not UTF-8 replaced.
std::string shown(const std::string& text) {
  // Goes through the reference and back: parsing undoes the escapes, while replacements stay, so
  // "caf\xe9" comes back as "caf" and U+FFFD.
  return Json::parse(reference::dumped(Json(text))).get<std::string>();
}

Json shownList(const std::vector<std::string>& texts) {
  Json list = Json::array();
  for (const std::string& text : texts) list.push_back(shown(text));
  return list;
}

// The fields of a parsed line against what it was made of.
void expectFields(const Json& object, const JsonFile& file) {
  EXPECT_EQ(object.at("path"), shown(std::string(file.path)));
  EXPECT_EQ(object.at("pathBytes").is_null(), reference::isUtf8(file.path));
  // A missing INFO and an unrecognised one are made the same here, because both must give null for
  // everything read from the file.
  const MediaInfo* info = file.info && file.info->recognised ? file.info : nullptr;
  EXPECT_EQ(object.at("recognised"), info != nullptr);
  EXPECT_EQ(object.at("errors"), shownList(file.errors));
  if (!info) {
    for (const char* key :
         {"format", "tag", "properties", "mp4", "cover", "audio", "chapters", "pictures"}) {
      EXPECT_TRUE(object.at(key).is_null()) << key;
    }
    return;
  }
  EXPECT_EQ(object.at("format"), shown(info->format));
  if (info->tag) {
    const Json& tag = object.at("tag");
    EXPECT_EQ(tag.at("title"), shown(info->tag->title));
    EXPECT_EQ(tag.at("genre"), shown(info->tag->genre));
    EXPECT_EQ(tag.at("year").get<unsigned int>(), info->tag->year);
    EXPECT_EQ(tag.at("track").get<unsigned int>(), info->tag->track);
  } else {
    EXPECT_TRUE(object.at("tag").is_null());
  }
  Json properties = Json::object();
  // Builds the expected object from keys as they read back, so repeated keys merge with the last
  // values winning.
  for (const auto& [key, values] : info->properties) properties[shown(key)] = shownList(values);
  // Keys that differ only in what is not UTF-8 read back as one.
  EXPECT_LE(object.at("properties").size(), info->properties.size());
  // The values are compared only when both objects came to the same number of keys; "\x80" and
  // "\xff", for instance, both read back as U+FFFD.
  if (object.at("properties").size() == properties.size()) {
    EXPECT_EQ(object.at("properties"), properties);
  }
  if (info->mp4) {
    EXPECT_EQ(object.at("mp4").at("composer"), shown(info->mp4->composer));
    EXPECT_EQ(object.at("mp4").at("disk").get<unsigned int>(), info->mp4->disk);
    EXPECT_EQ(object.at("cover").at("bytes").get<std::size_t>(), info->mp4->cover.size());
    if (file.coverFile) {
      EXPECT_EQ(object.at("cover").at("file"), shown(*file.coverFile));
    }
  }
  if (info->audio) {
    const Json& audio = object.at("audio");
    EXPECT_EQ(audio.at("bitrate").get<int>(), info->audio->bitrate);
    EXPECT_EQ(audio.at("lengthMs").get<int>(), info->audio->lengthMs);
    EXPECT_EQ(audio.at("bitsPerSample").is_null(), !info->audio->bitsPerSample);
  }
  if (info->chapters) {
    // Asserted rather than expected, because the loop below indexes the parsed array by the
    // original count.
    ASSERT_EQ(object.at("chapters").size(), info->chapters->size());
    for (std::size_t i = 0; i < info->chapters->size(); ++i) {
      const Chapter& chapter = (*info->chapters)[i];
      EXPECT_EQ(object.at("chapters")[i].at("start_ms").get<std::int64_t>(), chapter.startMs);
      EXPECT_EQ(object.at("chapters")[i].at("end_ms").get<std::int64_t>(), chapter.endMs);
      EXPECT_EQ(object.at("chapters")[i].at("title"), shown(chapter.title));
    }
  }
  ASSERT_EQ(object.at("pictures").size(), info->pictures.size());
  for (std::size_t i = 0; i < info->pictures.size(); ++i) {
    const Json& picture = object.at("pictures")[i];
    EXPECT_EQ(picture.at("bytes").get<std::uint32_t>(), info->pictures[i].size);
    EXPECT_EQ(picture.at("description"), shown(info->pictures[i].description));
    // The list of files may be shorter than that of pictures, so the index is tested before the
    // entry is looked at.
    EXPECT_EQ(picture.at("file").is_null(), i >= file.pictureFiles.size() || !file.pictureFiles[i]);
  }
}

TEST(JsonWriter, RandomFilesComeOutAsTheOldReportWroteThemAndParseBack) {
  constexpr unsigned int kSeed = 20261220;
  Random random(kSeed);
  for (int round = 0; round < 3000; ++round) {
    // Names the seed and round in any failure, so that the same input can be reached again.
    SCOPED_TRACE("seed " + std::to_string(kSeed) + ", round " + std::to_string(round));
    const MediaInfo info = randomInfo(random);
    const std::string path = random.text();
    // FILE holds a pointer to INFO, so INFO has to outlive it. One time in ten there is none at
    // all, as opposed to one that is not recognised.
    JsonFile file{path, random.chance(10) ? nullptr : &info, random.maybeText(), random.texts()};
    const std::size_t pictureFiles = random.below(5);
    // Up to four entries against at most three pictures, so either list may be the longer one.
    for (std::size_t i = 0; i < pictureFiles; ++i) file.pictureFiles.push_back(random.maybeText());
    const std::string line = jsonLine(file);
    ASSERT_EQ(line, reference::jsonLine(file));
    std::string pieces;
    // The overload with a callback hands the line out in pieces; where it cuts them is left open,
    // but joined they must equal the string.
    jsonLine(file, [&pieces](std::string_view piece) { pieces += piece; });
    ASSERT_EQ(pieces, line);
    expectFields(Json::parse(line), file);
    // A failed ASSERT in expectFields leaves only that function, and EXPECT leaves nothing, so the
    // loop has to ask for failures itself.
    if (testing::Test::HasFailure()) break;
  }
}

}  // namespace
}  // namespace tagprobe
