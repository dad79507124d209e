// CSV and TSV rows, and JSON narrowed with --fields, against the whole JSON
// object of the same file: every field of every row holds the JSON value,
// over names and tags that hold separators, quotes, line breaks, tabs, bytes
// that are not UTF-8 and formula starts.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include <id3v2tag.h>
#include <mp4tag.h>
#include <tpropertymap.h>

#include "support/media_edit.h"
#include "support/support.h"

namespace {

using testing_support::copyFixture;
using testing_support::RunResult;
using testing_support::runTool;
using testing_support::TempDir;
using testing_support::utf8;
using testing_support::writeFile;
using Json = nlohmann::json;

// Every field there is, and property keys: present, present twice, absent.
const std::vector<std::string> kFields = {
    "path",          "pathBytes",  "recognised",  "format",
    "title",         "artist",     "album",       "comment",
    "genre",         "year",       "track",       "grouping",
    "composer",      "disk",       "bpm",         "cover",
    "bitrate",       "sampleRate", "channels",    "lengthMs",
    "bitsPerSample", "codec",      "lossless",    "bitrateMode",
    "errors",        "warnings",   "ALBUMARTIST", "REPLAYGAIN_TRACK_GAIN",
    "SCORE",         "NOSUCHKEY"};

std::string joined(const std::vector<std::string>& names, const std::string& by) {
  std::string out;
  for (const std::string& name : names) out += (out.empty() ? "" : by) + name;
  return out;
}

// A collection whose names and tags hold what a table must keep apart.
struct Collection {
  TempDir cwd;
  std::vector<std::string> names;

  Collection() {
    ::mkdir((cwd / "Music").c_str(), 0755);
    add(testing_support::makeM4a(cwd, "Music/a, \"quoted\".m4a", [](TagLib::MP4::Tag& tag) {
      testing_support::setNames(tag, "one, two", "say \"hi\"", "line1\nline2");
      tag.setComment(utf8("tab\there"));
      tag.setGenre(utf8("=HYPERLINK(\"http://x\")"));
      tag.setItem("\251grp", TagLib::StringList(utf8("+1+2")));
      tag.setItem("\251wrt", TagLib::StringList(utf8("-2+3+cmd|' /C calc'!A0")));
      tag.setItem("----:com.apple.iTunes:replaygain_track_gain",
                  TagLib::StringList(utf8("-6.50 dB")));
      TagLib::StringList two;
      two.append(utf8("@one"));
      two.append(utf8("two; three"));
      tag.setItem("aART", two);
    }));
    add(testing_support::makeMp3(cwd, "=1+1.mp3", [](TagLib::ID3v2::Tag& tag) {
      TagLib::PropertyMap properties;
      properties["TITLE"] = TagLib::StringList(utf8("\rcarriage"));
      properties["ARTIST"] = TagLib::StringList(utf8(" padded "));
      properties["ALBUM"] = TagLib::StringList(utf8("\tstarts with a tab"));
      properties["ALBUMARTIST"] = TagLib::StringList(utf8("back\\slash"));
      properties["SCORE"] = TagLib::StringList(utf8("-12"));
      tag.setProperties(properties);
    }));
    add(copyFixture("base.mp3", cwd, "Music/new\nline\ttab.mp3"));
    add(copyFixture("base.flac", cwd, "Music/bad\xff\xfe name.flac"));
    add(copyFixture("tagged.mp3", cwd, "Music/-6.5.mp3"));
    writeFile(cwd / "Music/notes.mp3", "hello\n");
    add(cwd / "Music/notes.mp3");
    names.push_back("Music/missing.ogg");
  }
  void add(const std::string& path) { names.push_back(path.substr(cwd.path().size() + 1)); }

  // ARGS, then every name of the collection after "--".
  std::vector<std::string> args(std::vector<std::string> args) const {
    args.push_back("--");
    args.insert(args.end(), names.begin(), names.end());
    return args;
  }
};

// The JSON value of FIELD in the whole object OBJECT.
Json reference(const Json& object, const std::string& field) {
  const auto in = [&](const char* block, const std::string& key) -> Json {
    const Json& value = object.at(block);
    return value.is_null() || !value.contains(key) ? Json() : value.at(key);
  };
  static const std::map<std::string, std::string> blocks = {
      {"title", "tag"},        {"artist", "tag"},
      {"album", "tag"},        {"comment", "tag"},
      {"genre", "tag"},        {"year", "tag"},
      {"track", "tag"},        {"grouping", "mp4"},
      {"composer", "mp4"},     {"disk", "mp4"},
      {"bpm", "mp4"},          {"bitrate", "audio"},
      {"sampleRate", "audio"}, {"channels", "audio"},
      {"lengthMs", "audio"},   {"bitsPerSample", "audio"},
      {"codec", "audio"},      {"lossless", "audio"},
      {"bitrateMode", "audio"}};
  if (field == "cover") return in("cover", "file");
  if (const auto block = blocks.find(field); block != blocks.end()) {
    return in(block->second.c_str(), field);
  }
  if (object.contains(field)) return object.at(field);
  return in("properties", field);
}

// A JSON value as one cell's text: null empty, several values joined.
std::string cellText(const Json& value) {
  if (value.is_null()) return "";
  if (value.is_string()) return value.get<std::string>();
  if (value.is_array()) {
    std::vector<std::string> parts;
    for (const Json& part : value) parts.push_back(part.get<std::string>());
    return joined(parts, "; ");
  }
  return value.dump();
}

// The cell as a spreadsheet may take it: a text that would start a formula
// gets a single quote before it; a plain number is no formula.
std::string spreadsheetSafe(const std::string& text) {
  static const std::regex number("[+-]?([0-9]+(\\.[0-9]*)?|\\.[0-9]+)([eE][+-]?[0-9]+)?");
  if (text.empty() || std::string("=+-@\t\r").find(text[0]) == std::string::npos) return text;
  return std::regex_match(text, number) ? text : "'" + text;
}

// The rows of an RFC 4180 text, each a list of cells; rows end in CRLF.
std::vector<std::vector<std::string>> parseCsv(const std::string& text) {
  std::vector<std::vector<std::string>> rows(1, std::vector<std::string>(1));
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    std::string& cell = rows.back().back();
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        cell += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        cell += c;
      }
    } else if (c == '"') {
      EXPECT_TRUE(cell.empty()) << "a quote inside an unquoted cell";
      quoted = true;
    } else if (c == ',') {
      rows.back().emplace_back();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      ++i;
      if (i + 1 < text.size()) rows.emplace_back(1);
    } else {
      EXPECT_NE(c, '\n') << "a bare line break outside quotes";
      cell += c;
    }
  }
  EXPECT_FALSE(quoted);
  return rows;
}

// The rows of a TSV text, escapes undone.
std::vector<std::vector<std::string>> parseTsv(const std::string& text) {
  std::vector<std::vector<std::string>> rows(1, std::vector<std::string>(1));
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    std::string& cell = rows.back().back();
    if (c == '\\' && i + 1 < text.size()) {
      const char next = text[++i];
      cell += next == 't' ? '\t' : next == 'n' ? '\n' : next == 'r' ? '\r' : next;
      EXPECT_NE(std::string("tnr\\").find(next), std::string::npos) << "escape \\" << next;
    } else if (c == '\t') {
      rows.back().emplace_back();
    } else if (c == '\n') {
      if (i + 1 < text.size()) rows.emplace_back(1);
    } else {
      EXPECT_NE(c, '\r');
      cell += c;
    }
  }
  return rows;
}

// The whole JSON objects of a run, one per file, in order.
std::vector<Json> objects(const std::string& out) {
  std::vector<Json> all;
  std::size_t at = 0;
  while (at < out.size()) {
    const std::size_t end = out.find('\n', at);
    all.push_back(Json::parse(out.substr(at, end - at)));
    at = end + 1;
  }
  return all;
}

TEST(Tables, EveryCellIsTheJsonValueOfItsFieldMadeSpreadsheetSafe) {
  const Collection collection;
  const RunResult whole = runTool(collection.args({"--json"}), collection.cwd.path());
  ASSERT_EQ(whole.status, 1) << whole.err;  // the missing and the unreadable file
  const std::vector<Json> reference_objects = objects(whole.out);
  ASSERT_EQ(reference_objects.size(), collection.names.size());
  const std::string fields = "--fields=" + joined(kFields, ",");
  const struct {
    const char* form;
    std::vector<std::vector<std::string>> (*parse)(const std::string&);
  } forms[] = {{"--csv", parseCsv}, {"--tsv", parseTsv}};
  // Every field, and the default ones, which need no more read than the
  // text report does.
  const std::vector<std::string> defaults = {
      "path",  "format",   "title",   "artist",     "album",    "year",  "track",
      "genre", "lengthMs", "bitrate", "sampleRate", "channels", "errors"};
  // The stream's facts, read as the text report reads, without properties.
  const std::vector<std::string> stream = {"path", "codec", "lossless", "bitrateMode", "warnings"};
  for (const auto& [form, list] :
       {std::pair(forms[0], kFields), std::pair(forms[1], kFields), std::pair(forms[0], defaults),
        std::pair(forms[1], defaults), std::pair(forms[0], stream), std::pair(forms[1], stream)}) {
    const std::vector<std::string> chosen =
        list == defaults ? std::vector<std::string>{form.form}
                         : std::vector<std::string>{form.form, "--fields=" + joined(list, ",")};
    const RunResult run = runTool(collection.args(chosen), collection.cwd.path());
    EXPECT_EQ(run.err, whole.err) << form.form;
    EXPECT_EQ(run.status, 1) << form.form;
    const auto rows = form.parse(run.out);
    ASSERT_EQ(rows.size(), collection.names.size() + 1) << form.form << "\n" << run.out;
    std::vector<std::string> header;
    for (const std::string& field : list) header.push_back(spreadsheetSafe(field));
    EXPECT_EQ(rows[0], header) << form.form;
    for (std::size_t i = 0; i < reference_objects.size(); ++i) {
      ASSERT_EQ(rows[i + 1].size(), list.size()) << form.form << " row " << i;
      for (std::size_t f = 0; f < list.size(); ++f) {
        EXPECT_EQ(rows[i + 1][f],
                  spreadsheetSafe(cellText(reference(reference_objects[i], list[f]))))
            << form.form << " " << collection.names[i] << " " << list[f];
      }
    }
  }
  // Narrowed JSON holds the same values, with their types.
  const RunResult narrowed = runTool(collection.args({"--json", fields}), collection.cwd.path());
  EXPECT_EQ(narrowed.err, whole.err);
  // In the order of --fields.
  std::vector<nlohmann::ordered_json> narrow;
  for (std::size_t at = 0; at < narrowed.out.size();) {
    const std::size_t end = narrowed.out.find('\n', at);
    narrow.push_back(nlohmann::ordered_json::parse(narrowed.out.substr(at, end - at)));
    at = end + 1;
  }
  ASSERT_EQ(narrow.size(), reference_objects.size());
  for (std::size_t i = 0; i < narrow.size(); ++i) {
    ASSERT_EQ(narrow[i].size(), kFields.size());
    auto key = narrow[i].begin();
    for (const std::string& field : kFields) {
      EXPECT_EQ(key.key(), field);
      EXPECT_EQ(key->dump(), reference(reference_objects[i], field).dump())
          << collection.names[i] << " " << field;
      ++key;
    }
  }
}

// The cases the table above must hold, spelt out: a formula start gets its
// quote, a plain negative number does not, and what is not UTF-8 is U+FFFD.
TEST(Tables, TheCellsACraftedTagMakesAreSpeltOutSafely) {
  const Collection collection;
  const RunResult run = runTool(
      collection.args({"--csv", "--fields=path,title,genre,composer,REPLAYGAIN_TRACK_GAIN,SCORE"}),
      collection.cwd.path());
  const auto rows = parseCsv(run.out);
  ASSERT_GE(rows.size(), 6U);
  EXPECT_EQ(rows[1], (std::vector<std::string>{"Music/a, \"quoted\".m4a", "one, two",
                                               "'=HYPERLINK(\"http://x\")",
                                               "'-2+3+cmd|' /C calc'!A0", "'-6.50 dB", ""}));
  EXPECT_EQ(rows[2], (std::vector<std::string>{"'=1+1.mp3", "'\rcarriage", "", "", "", "-12"}));
  EXPECT_EQ(rows[4][0], "Music/bad\xef\xbf\xbd\xef\xbf\xbd name.flac");
  // The raw bytes of the first row, as a spreadsheet reads them.
  EXPECT_NE(
      run.out.find("\r\n\"Music/a, \"\"quoted\"\".m4a\",\"one, two\",\"'=HYPERLINK(\"\"http://"
                   "x\"\")\",'-2+3+cmd|' /C calc'!A0,'-6.50 dB,\r\n"),
      std::string::npos)
      << run.out;
  const RunResult tsv =
      runTool(collection.args({"--tsv", "--fields=path,album,ALBUMARTIST"}), collection.cwd.path());
  EXPECT_NE(tsv.out.find("Music/a, \"quoted\".m4a\tline1\\nline2\t'@one; two; three\n"),
            std::string::npos)
      << tsv.out;
  EXPECT_NE(tsv.out.find("'=1+1.mp3\t'\\tstarts with a tab\tback\\\\slash\n"), std::string::npos)
      << tsv.out;
  EXPECT_NE(tsv.out.find("Music/new\\nline\\ttab.mp3\t\t\n"), std::string::npos) << tsv.out;
}

// One header, whatever the number of files, and the same rows from a walk
// or a list as from the arguments.
TEST(Tables, OneHeaderAndTheSameRowsFromAWalkOrAList) {
  TempDir cwd;
  ::mkdir((cwd / "Music").c_str(), 0755);
  copyFixture("tagged.m4a", cwd, "Music/a.m4a");
  copyFixture("base.mp3", cwd, "Music/b.mp3");
  copyFixture("base.flac", cwd, "Music/c.flac");
  writeFile(cwd / "list", std::string("Music/a.m4a\0Music/b.mp3\0Music/c.flac\0", 37));
  const RunResult named =
      runTool({"--csv", "Music/a.m4a", "Music/b.mp3", "Music/c.flac"}, cwd.path());
  const RunResult walked = runTool({"--csv", "-r", "Music"}, cwd.path());
  const RunResult listed = runTool({"--csv", "--files0-from=list"}, cwd.path());
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(walked.out, named.out);
  EXPECT_EQ(listed.out, named.out);
  const auto rows = parseCsv(named.out);
  ASSERT_EQ(rows.size(), 4U);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"path", "format", "title", "artist", "album", "year",
                                               "track", "genre", "lengthMs", "bitrate",
                                               "sampleRate", "channels", "errors"}));
  // No file, no row: the header alone.
  EXPECT_EQ(runTool({"--tsv", "--fields=path,title"}, cwd.path()).out, "path\ttitle\n");
  // Covers stay where they were: none in the working folder.
  EXPECT_EQ(cwd.list(), (std::vector<std::string>{"Music", "list"}));
}

TEST(Tables, AWrongFieldListIsAUsageError) {
  TempDir cwd;
  const std::string hint = "\nTry 'tagprobe --help' for more information.\n";
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--csv", "--fields=path,titel"}, "invalid --fields: unknown field 'titel'"},
      {{"--csv", "--fields=path,,title"}, "invalid --fields: an empty field name"},
      {{"--csv", "--fields="}, "invalid --fields: an empty field name"},
      {{"--tsv", "--fields=path,path"}, "invalid --fields: field 'path' given twice"},
      {{"--fields=path", "a.mp3"}, "--fields needs --csv, --tsv or --json"},
      {{"--csv", "--json"}, "only one of --json, --csv and --tsv can be given"},
  };
  for (const auto& c : cases) {
    const RunResult run = runTool(c.args, cwd.path());
    EXPECT_EQ(run.out, "") << c.message;
    EXPECT_EQ(run.err, "tagprobe: " + c.message + hint);
    EXPECT_EQ(run.status, 2);
  }
}

}  // namespace
