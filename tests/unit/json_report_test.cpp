/*
 * Checks the JSON Lines report that jsonLine and jsonFieldsLine write for a file, and the base64
 * used for paths that are not UTF-8. Most tests fill a MediaInfo, often from fullInfo, point a
 * JsonFile at it, and parse the line back, so that values, key order and types are compared but
 * not spacing. The tests of escaping also search the raw line, since parsing would hide how a
 * character was written. The streamed form, which hands pieces to a callback, is held against the
 * whole string. A JsonFile points to its MediaInfo, which must outlive it.
 */
#include "report/json_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "report/field_list.h"

namespace tagprobe {
namespace {

using Json = nlohmann::ordered_json;

// The line parsed, after checking that it is one line of JSON Lines: a
// single newline, at its end, and no raw control character before it.
Json parsedLine(const std::string& line) {
  // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has to
  // return one. After an empty line the function goes on to parse, which throws and so still fails
  // the test.
  EXPECT_FALSE(line.empty());
  // find gives the first newline, so finding it at the last index proves both that the line ends
  // in one and that none comes earlier.
  EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
  for (const char c : line.substr(0, line.size() - 1)) {
    // Where char is signed, bytes from 0x80 up are negative and would fail the comparison without
    // the cast, although UTF-8 text is allowed here.
    EXPECT_GE(static_cast<unsigned char>(c), 0x20U) << line;
  }
  return Json::parse(line);
}

// Whether A and B hold the same kinds of value at the same places: equality
// alone takes 1 and 1.0, or an integer and an unsigned, for the same.
void expectSameTypes(const Json& a, const Json& b, const std::string& where = "") {
  // A failed ASSERT leaves just this call; the callers further up go on with their remaining
  // members.
  ASSERT_EQ(a.type(), b.type()) << where;
  if (a.is_object()) {
    // Walks the keys of A, so a key found in B alone goes unnoticed here; the equality check in
    // expectObject catches that one.
    for (const auto& [key, value] : a.items()) {
      ASSERT_TRUE(b.contains(key)) << where << "/" << key;
      expectSameTypes(value, b.at(key), where + "/" + key);
    }
  } else if (a.is_array()) {
    // The lengths can differ, because the equality check before this does not stop the test; the
    // loop stays within the shorter array.
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
      expectSameTypes(a[i], b[i], where + "/" + std::to_string(i));
    }
  }
}

// Compares the parsed line with EXPECTED: values, key order and types.
void expectObject(const std::string& line, const std::string& expected) {
  // ordered_json keeps keys in the order they were parsed and compares them in that order. The
  // default json type sorts its keys, so a line with its keys moved about would pass.
  const Json got = parsedLine(line);
  const Json want = Json::parse(expected);
  EXPECT_EQ(got, want) << line;
  expectSameTypes(got, want);
}

// The common starting point: tag, MP4 fields, cover and audio are all filled. Tests take a copy
// and clear or change what they are about, so a change here alters the expected text of several of
// them.
MediaInfo fullInfo() {
  MediaInfo info;
  info.recognised = true;
  info.format = "MP4";
  info.properties = {{"ARTIST", {"Some Artist"}}, {"GENRE", {"Jazz", "Blues"}}};
  info.tag = TagFields{"Title", "Some Artist", "An Album", 2001, "A comment", 7, "Jazz"};
  // The cover's length is given because the bytes contain a NUL: built from the bare literal, the
  // string would stop after four bytes instead of six.
  info.mp4 = Mp4Fields{"Group", "Composer", 2, 120, std::string("\x89PNG\0\1", 6)};
  info.audio =
      AudioFields{128, 44100, 2, 5, 5123, 16, "AAC", AudioFields::kNo, AudioFields::kConstant};
  return info;
}

TEST(JsonReport, AFullReportHasEveryKeyInOrderWithItsType) {
  const MediaInfo info = fullInfo();
  // The braces give path, info, the cover's file name and errors. The members left out keep their
  // defaults, which is why the check is null and the warnings are empty.
  expectObject(jsonLine({"dir/song.m4a", &info, "Title_Some Artist_An Album", {}}), R"({
    "path": "dir/song.m4a",
    "pathBytes": null,
    "recognised": true,
    "format": "MP4",
    "tag": {"title": "Title", "artist": "Some Artist", "album": "An Album",
            "comment": "A comment", "genre": "Jazz", "year": 2001, "track": 7},
    "properties": {"ARTIST": ["Some Artist"], "GENRE": ["Jazz", "Blues"]},
    "mp4": {"grouping": "Group", "composer": "Composer", "disk": 2, "bpm": 120},
    "cover": {"file": "Title_Some Artist_An Album", "bytes": 6},
    "audio": {"bitrate": 128, "sampleRate": 44100, "channels": 2, "lengthMs": 5123,
              "bitsPerSample": 16, "codec": "AAC", "lossless": false, "bitrateMode": "constant"},
    "chapters": null,
    "pictures": [],
    "check": null,
    "errors": [],
    "warnings": []
  })");
}

// Null and empty mean different things: a file that was not read or not recognised has null
// properties and pictures, while a recognised one without them has {} and [].
TEST(JsonReport, WhatAFileLacksIsNullAndTheKeysStayTheSame) {
  MediaInfo bare;
  bare.recognised = true;
  bare.format = "MPEG";
  MediaInfo unrecognised;
  // Format and tag are filled although recognised stays false, to show that the flag decides: the
  // expected line has null for both.
  unrecognised.format = "ignored when not recognised";
  unrecognised.tag = TagFields{};
  MediaInfo coverNotWritten = fullInfo();
  coverNotWritten.properties.clear();
  // Just the bytes are cleared and the MP4 fields stay, so the cover is still an object, with a
  // null file and 0 bytes. Without MP4 fields the whole cover would be null.
  coverNotWritten.mp4->cover.clear();
  coverNotWritten.audio->bitsPerSample.reset();
  coverNotWritten.audio->codec.clear();
  // One unknown state is written in two ways: lossless becomes null, while bitrateMode becomes the
  // text "unknown".
  coverNotWritten.audio->lossless = AudioFields::kUnknown;
  coverNotWritten.audio->bitrateMode = AudioFields::kUnknown;
  const struct {
    const char* name;
    JsonFile file;
    std::string expected;
  } cases[] = {
      {"could not be read",
       {"gone.mp3", nullptr, std::nullopt, {"No such file or directory"}},
       R"({"path": "gone.mp3", "pathBytes": null, "recognised": false, "format": null,
           "tag": null, "properties": null, "mp4": null, "cover": null, "audio": null,
           "chapters": null, "pictures": null, "check": null,
           "errors": ["No such file or directory"], "warnings": []})"},
      {"read, not recognised",
       {"noise.mp3", &unrecognised, std::nullopt, {"the metadata library cannot read it"}},
       R"({"path": "noise.mp3", "pathBytes": null, "recognised": false, "format": null,
           "tag": null, "properties": null, "mp4": null, "cover": null, "audio": null,
           "chapters": null, "pictures": null, "check": null,
           "errors": ["the metadata library cannot read it"], "warnings": []})"},
      {"no tag and no audio properties",
       {"bare.mp3", &bare, std::nullopt, {}},
       R"({"path": "bare.mp3", "pathBytes": null, "recognised": true, "format": "MPEG",
           "tag": null, "properties": {}, "mp4": null, "cover": null, "audio": null,
           "chapters": null, "pictures": [], "check": null, "errors": [], "warnings": []})"},
      {"cover not written, no bits per sample",
       {"song.m4a", &coverNotWritten, std::nullopt, {"No space left on device", "second"}},
       R"({"path": "song.m4a", "pathBytes": null, "recognised": true, "format": "MP4",
           "tag": {"title": "Title", "artist": "Some Artist", "album": "An Album",
                   "comment": "A comment", "genre": "Jazz", "year": 2001, "track": 7},
           "properties": {},
           "mp4": {"grouping": "Group", "composer": "Composer", "disk": 2, "bpm": 120},
           "cover": {"file": null, "bytes": 0},
           "audio": {"bitrate": 128, "sampleRate": 44100, "channels": 2, "lengthMs": 5123,
                     "bitsPerSample": null, "codec": null, "lossless": null,
                     "bitrateMode": "unknown"},
           "chapters": null, "pictures": [], "check": null,
           "errors": ["No space left on device", "second"], "warnings": []})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectObject(jsonLine(c.file), c.expected);
  }
}

// What --check found is an object beside the errors, whatever it found, and
// null without --check; the warnings are a list of their own.
TEST(JsonReport, TheCheckAndTheWarningsHaveKeysOfTheirOwn) {
  // Failed and notChecked are copied from this, so the three differ in their check alone and can
  // share the expected text in head.
  MediaInfo passed = fullInfo();
  passed.properties.clear();
  passed.mp4.reset();
  passed.check.state = StreamCheck::kPassed;
  MediaInfo failed = passed;
  failed.check = {StreamCheck::kFailed, "it ends 10 bytes short of what its stream says"};
  MediaInfo notChecked = passed;
  notChecked.check = {StreamCheck::kNotChecked, "why not"};
  // The middle of the expected line, from pathBytes to pictures. It ends in a comma because each
  // case adds its own check, errors and warnings after it.
  const std::string head =
      R"("pathBytes": null, "recognised": true, "format": "MP4",
         "tag": {"title": "Title", "artist": "Some Artist", "album": "An Album",
                 "comment": "A comment", "genre": "Jazz", "year": 2001, "track": 7},
         "properties": {}, "mp4": null, "cover": null,
         "audio": {"bitrate": 128, "sampleRate": 44100, "channels": 2, "lengthMs": 5123,
                   "bitsPerSample": 16, "codec": "AAC", "lossless": false,
                   "bitrateMode": "constant"},
         "chapters": null, "pictures": [],)";
  // The failed case passes its text both in the check and in the errors, and the line shows it
  // once in each: jsonLine does not copy it across. The last case holds a passed state but level
  // kNone, and its check is null, so the level decides whether the object appears.
  const struct {
    const char* name;
    JsonFile file;
    std::string expected;
  } cases[] = {
      {"passed, with a warning",
       {"a.m4a",
        &passed,
        std::nullopt,
        {},
        {},
        {"read as MP4: its name says MPEG"},
        CheckLevel::kStructure},
       R"({"path": "a.m4a", )" + head +
           R"( "check": {"level": "structure", "result": "passed", "says": null},
           "errors": [], "warnings": ["read as MP4: its name says MPEG"]})"},
      {"failed",
       {"a.m4a",
        &failed,
        std::nullopt,
        {"it ends 10 bytes short of what its stream says"},
        {},
        {},
        CheckLevel::kFull},
       R"({"path": "a.m4a", )" + head +
           R"( "check": {"level": "full", "result": "failed",
                      "says": "it ends 10 bytes short of what its stream says"},
           "errors": ["it ends 10 bytes short of what its stream says"], "warnings": []})"},
      {"a format it does not check",
       {"a.m4a", &notChecked, std::nullopt, {}, {}, {}, CheckLevel::kStructure},
       R"({"path": "a.m4a", )" + head +
           R"( "check": {"level": "structure", "result": "not checked", "says": "why not"},
           "errors": [], "warnings": []})"},
      {"not asked for",
       {"a.m4a", &passed, std::nullopt, {}, {}, {}, CheckLevel::kNone},
       R"({"path": "a.m4a", )" + head + R"( "check": null, "errors": [], "warnings": []})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectObject(jsonLine(c.file), c.expected);
  }
}

// Base64 decoding, written apart from the encoder: what the encoder gave
// must come back as the bytes it was given.
std::string fromBase64(const std::string& text) {
  const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  EXPECT_EQ(text.size() % 4, 0U) << text;
  std::string bytes;
  unsigned int bits = 0;
  int held = 0;
  for (const char c : text) {
    if (c == '=') break;
    const std::size_t value = digits.find(c);
    EXPECT_NE(value, std::string::npos) << text;
    // Six bits are added for each digit, and a byte is taken once eight are held. For "Zg==", Z is
    // 25 and g is 32: 25 * 64 + 32 = 1632 with 12 bits held, and 1632 >> 4 = 102, which is 'f'.
    // The 4 bits left over are padding and are dropped. Older bits shifted off the top were
    // already given out, so the overflow does no harm.
    bits = (bits << 6) | static_cast<unsigned int>(value & 63);
    held += 6;
    if (held >= 8) {
      held -= 8;
      bytes += static_cast<char>((bits >> held) & 0xffU);
    }
  }
  return bytes;
}

TEST(JsonReport, APathThatIsNotUtf8IsShownWithReplacementsAndKeptExactlyInBase64) {
  // Each shown path has one replacement character, U+FFFD, written as the bytes ef bf bd. A
  // sequence cut short gets one for the whole of it, not one for each byte, as the two bytes e2 82
  // show.
  const struct {
    std::string path;
    std::string shown;  // "path"
  } cases[] = {
      {"caf\xe9.mp3", "caf\xef\xbf\xbd.mp3"},            // Latin-1
      {"\xff", "\xef\xbf\xbd"},                          // never in UTF-8
      {"a/\xe2\x82.mp3", "a/\xef\xbf\xbd.mp3"},          // a sequence cut short
      {"end\xc3", "end\xef\xbf\xbd"},                    // cut short at the very end
      {"ok\xc3\xa9/\x80x", "ok\xc3\xa9/\xef\xbf\xbdx"},  // a stray continuation byte
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const Json object = parsedLine(jsonLine({c.path, nullptr, std::nullopt, {"why"}}));
    EXPECT_EQ(object["path"], c.shown);
    ASSERT_TRUE(object["pathBytes"].is_string());
    EXPECT_EQ(fromBase64(object["pathBytes"]), c.path);
  }
  // Valid UTF-8, however far from ASCII, needs no second copy.
  const std::string utf8 = "caf\xc3\xa9/\xe6\x97\xa5\xe6\x9c\xac/\xf0\x9f\x8e\xb5.mp3";
  // The path mixes sequences of two, three and four bytes, so each length of multi-byte UTF-8 has
  // to be accepted as valid.
  const Json object = parsedLine(jsonLine({utf8, nullptr, std::nullopt, {}}));
  EXPECT_EQ(object["path"], utf8);
  EXPECT_TRUE(object["pathBytes"].is_null());
}

TEST(JsonReport, TextWithQuotesNewlinesAndControlsIsEscapedAndComesBackTheSame) {
  // The NUL is joined on as a string of its own, since a literal converted to std::string ends at
  // its first NUL. The space before "end" matters too: without it the e would be read as another
  // digit of the last hex escape.
  const std::string hostile = std::string("say \"hi\"\\ \n\r\t\b\f") + std::string(1, '\0') +
                              "\x01\x1b[31m\x1f\x7f \xe2\x80\xa8 end";
  MediaInfo info = fullInfo();
  info.tag->title = hostile;
  info.tag->comment = "line one\nline two\n";
  info.mp4->composer = hostile;
  info.properties = {{hostile, {hostile, ""}}};
  const std::string path = "dir/\"quoted\"\n\x1b]0;x\x07.m4a";
  const std::string line = jsonLine({path, &info, hostile, {hostile}});
  const Json object = parsedLine(line);
  EXPECT_EQ(object["path"], path);
  // Control characters are valid UTF-8, so escaping in the path is enough and no base64 copy is
  // made.
  EXPECT_TRUE(object["pathBytes"].is_null());
  EXPECT_EQ(object["tag"]["title"], hostile);
  EXPECT_EQ(object["tag"]["comment"], "line one\nline two\n");
  EXPECT_EQ(object["mp4"]["composer"], hostile);
  // The extra parentheses keep the macro from splitting its argument at the commas inside the
  // braces. A list holding one pair that starts with a string is built as an object, here with a
  // single key.
  EXPECT_EQ(object["properties"], (Json{{hostile, {hostile, ""}}}));
  EXPECT_EQ(object["cover"]["file"], hostile);
  EXPECT_EQ(object["errors"], Json::array({hostile}));
}

// What a terminal or a log viewer would obey, or that hides or reorders
// text, never stands raw in a line, wherever it comes from; once parsed, every
// value is what it was. Other characters stay as they are.
TEST(JsonReport, NothingATerminalWouldObeyStandsRawInTheLine) {
  const struct {
    const char* what;
    std::string raw, escaped;
  } cases[] = {
      {"DEL", "\x7f", "\\u007f"},
      {"CSI, a C1 control", "\xc2\x9b", "\\u009b"},
      {"NEL, a C1 control", "\xc2\x85", "\\u0085"},
      {"right-to-left override", "\xe2\x80\xae", "\\u202e"},
      {"first strong isolate", "\xe2\x81\xa8", "\\u2068"},
      {"line separator", "\xe2\x80\xa8", "\\u2028"},
      {"paragraph separator", "\xe2\x80\xa9", "\\u2029"},
      {"zero-width joiner", "\xe2\x80\x8d", "\\u200d"},
      {"byte order mark", "\xef\xbb\xbf", "\\ufeff"},
  };
  for (const auto& c : cases) {
    const std::string text = "a" + c.raw + "b";
    MediaInfo info = fullInfo();
    info.tag->title = text;
    const std::string path = "x" + c.raw + ".m4a";
    const std::string line = jsonLine({path, &info, std::nullopt, {}});
    // Searches the whole line, so it covers the path as well as the title; both hold the
    // character.
    EXPECT_EQ(line.find(c.raw), std::string::npos) << c.what;
    // Matches the raw text, so it also fixes the compact form without a space after the colon and
    // the lower-case hex digits of the escape.
    EXPECT_NE(line.find("\"title\":\"a" + c.escaped + "b\""), std::string::npos) << c.what << line;
    const Json object = parsedLine(line);
    EXPECT_EQ(object["tag"]["title"], text) << c.what;
    EXPECT_EQ(object["path"], path) << c.what;
  }
  // Printable text beyond ASCII, and the characters next to those above.
  MediaInfo info = fullInfo();
  // U+00A0 comes straight after the last C1 control, and U+200A and U+2030 lie close to the
  // escaped U+200D and U+202E. An escaped range made too wide would change this title, which must
  // appear in the line byte for byte.
  info.tag->title = "\xc2\xa0 \xc3\xa9 \xe2\x80\x8a \xe2\x80\xb0 \xe6\x97\xa5 \xf0\x9f\x8e\xb5";
  EXPECT_NE(jsonLine({"p", &info, std::nullopt, {}}).find(info.tag->title), std::string::npos);
}

// Values whose JSON is many times their size (controls written \u0001, a
// thousand empty values) and one long plain text: handed on in pieces, the
// line is the same bytes as whole, and no piece holds more than the
// writer's kibibyte, save a value's own bytes passed on from where they lie.
TEST(JsonReport, InPiecesALineIsTheSameBytesAndNeverWholeInMemory) {
  MediaInfo info;
  info.recognised = true;
  info.format = "MPEG";
  info.tag = TagFields{};
  // Each of these bytes is written as six characters, so the title alone takes 600000 bytes of the
  // line, which is the bound checked below.
  info.tag->title = std::string(100000, '\x01');
  const std::string plain(300000, 'a');
  info.properties = {{"EMPTY", std::vector<std::string>(1000)}, {"LONG", {plain}}};
  const JsonFile file{"f.mp3", &info, std::nullopt, {"why"}};
  std::string joined;
  std::size_t pieces = 0;
  std::size_t largest = 0;
  jsonLine(file, [&](std::string_view piece) {
    joined += piece;
    ++pieces;
    // The long plain value may be handed on whole, straight from where it lies, so a piece equal
    // to it is left out of the largest size.
    if (piece != plain) largest = std::max(largest, piece.size());
  });
  EXPECT_EQ(joined, jsonLine(file));
  EXPECT_EQ(joined.size(), jsonLine(file).size());
  EXPECT_GT(joined.size(), 600000U);
  EXPECT_LE(largest, 1024U);
  // Apart from the plain value the line has over 600000 bytes. At no more than 1024 in a piece,
  // that takes at least 585 pieces, so a line gathered first and handed over at once would fail.
  EXPECT_GE(pieces, (joined.size() - plain.size()) / 1024);
  // The narrowed line too.
  std::string error;
  // The list mixes a tag field with two property names, so the narrowed line carries the same
  // three awkward values as the full one.
  const std::vector<ReportField> fields = parseFields("title,EMPTY,LONG", error);
  ASSERT_EQ(error, "");
  // Both are reset because they still hold the results of the full line; the old text would break
  // the comparison and the old maximum would hide which form exceeded the limit.
  joined.clear();
  largest = 0;
  jsonFieldsLine(fields, file, [&](std::string_view piece) {
    joined += piece;
    if (piece != plain) largest = std::max(largest, piece.size());
  });
  EXPECT_EQ(joined, jsonFieldsLine(fields, file));
  EXPECT_LE(largest, 1024U);
}

TEST(JsonReport, KnownValuesPadToWholeGroups) {
  // The lengths cover all three remainders by three: two padding signs, one or none. The last two
  // rows reach the end of the alphabet: ff ff splits into 63, 63 and 60, giving "//8", and fb ef
  // be splits into four times 62, giving "++++".
  const struct {
    std::string bytes, text;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"foobarb", "Zm9vYmFyYg=="},
      {std::string("\0", 1), "AA=="},
      {"\xff\xff", "//8="},
      {"\xfb\xef\xbe", "++++"},
  };
  for (const auto& c : cases) EXPECT_EQ(base64(c.bytes), c.text) << c.text;
}

TEST(JsonReport, EveryLengthComesBackExactly) {
  std::vector<std::size_t> lengths;
  for (std::size_t length = 0; length <= 7; ++length) lengths.push_back(length);
  // Adds 9 to 11, 255 to 257 and 1023 to 1025, so that every remainder by three occurs near 256
  // and near 1024, where a fixed buffer or a one-byte counter would go wrong.
  for (const std::size_t k : {3, 85, 341}) {
    lengths.push_back(3 * k);
    lengths.push_back(3 * k + 1);
    lengths.push_back(3 * k + 2);
  }
  for (const std::size_t length : lengths) {
    // Every byte value, high ones last, so that the final group holds them.
    std::string bytes(length, '\0');
    for (std::size_t i = 0; i < length; ++i) {
      // 97 is odd, so its multiples run through all 256 byte values before one repeats; the longer
      // inputs therefore contain every value.
      bytes[i] = static_cast<char>((i * 97 + 256 - length % 256) & 0xffU);
    }
    // An empty string has no last byte, and calling back() on it is undefined, hence the test of
    // the length.
    if (length > 0) bytes.back() = '\xff';
    const std::string text = base64(bytes);
    // Whole groups of three bytes, rounded up, give four characters each: 10 bytes make (10 + 2) /
    // 3 = 4 groups and so 16 characters. The division has to come before the multiplication for
    // the rounding to work.
    EXPECT_EQ(text.size(), (length + 2) / 3 * 4) << length;
    EXPECT_EQ(fromBase64(text), bytes) << length;
  }
}

}  // namespace
}  // namespace tagprobe
