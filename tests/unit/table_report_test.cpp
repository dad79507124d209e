/*
 * Checks how a report becomes CSV or TSV. formulaStart() decides which texts a spreadsheet would
 * take for a formula, appendCell() marks those and quotes or escapes the cell for its form, and
 * tableHeader() and tableRow() join cells into lines. The last test compares a row handed on in
 * pieces with the row made whole.
 */
#include "report/table_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tagprobe {
namespace {

// A leading =, @, tab or carriage return is enough. After + or - the whole text must be a number
// to be plain: -6. and -.5 are, while -1e lacks its exponent and -6.50 dB has something after it.
// Only the first character counts, so a space before = makes it plain.
TEST(TableReport, AFormulaStartIsToldFromAPlainNumber) {
  const struct {
    const char* text;
    bool formula;
  } cases[] = {
      {"=1+1", true},     {"+1+2", true},  {"-2+3+cmd|' /C calc'!A0", true},
      {"@SUM(A1)", true}, {"\tx", true},   {"\rx", true},
      {"-6.50 dB", true}, {"-", true},     {"+", true},
      {"-.", true},       {"-1e", true},   {"--1", true},
      {"-12", false},     {"+0.5", false}, {"-1e3", false},
      {"-.5", false},     {"-6.", false},  {"+1E-7", false},
      {"", false},        {"a=1", false},  {" =1", false},
      {"'=1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(formulaStart(c.text), c.formula) << c.text;
}

// The apostrophe goes on before the quoting, so =a,b becomes '=a,b inside the quotes. For a
// terminal, a line break in CSV is escaped first and then needs no quotes; the backslash is
// doubled in TSV alone, where it starts an escape.
TEST(TableReport, EachCellIsQuotedOrEscapedAsItsFormAsks) {
  const struct {
    std::string text;
    std::string csv, tsv, csvTerminal;
  } cases[] = {
      {"plain", "plain", "plain", "plain"},
      {"", "", "", ""},
      {"a,b", "\"a,b\"", "a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\"", "say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\"", "two\\nlines", "two\\nlines"},
      {"cr\rlf", "\"cr\rlf\"", "cr\\rlf", "cr\\rlf"},
      {"a\tb", "a\tb", "a\\tb", "a\\tb"},
      {"back\\slash", "back\\slash", "back\\\\slash", "back\\slash"},
      {" padded ", "\" padded \"", " padded ", "\" padded \""},
      {"=1+1", "'=1+1", "'=1+1", "'=1+1"},
      {"=a,b", "\"'=a,b\"", "'=a,b", "\"'=a,b\""},
      {"\tx", "'\tx", "'\\tx", "'\\tx"},
      {"-12", "-12", "-12", "-12"},
      {"esc\033[2J", "esc\033[2J", "esc\033[2J", "esc\\033[2J"},
  };
  for (const auto& c : cases) {
    std::string csv, tsv, terminal;
    appendCell(csv, c.text, TableForm::kCsv, false);
    appendCell(tsv, c.text, TableForm::kTsv, false);
    appendCell(terminal, c.text, TableForm::kCsv, true);
    EXPECT_EQ(csv, c.csv) << c.text;
    EXPECT_EQ(tsv, c.tsv) << c.text;
    EXPECT_EQ(terminal, c.csvTerminal) << c.text;
  }
}

// CSV lines end in CR LF and TSV lines in LF. Several errors share one cell, joined by a semicolon
// and a space.
TEST(TableReport, RowsEndAsTheirFormSays) {
  std::string error;
  const std::vector<ReportField> fields = parseFields("path,title,errors", error);
  ASSERT_EQ(error, "");
  MediaInfo info;
  info.recognised = true;
  info.format = "MPEG";
  info.tag = TagFields{};
  info.tag->title = "x";
  const JsonFile file{"a,b.mp3", &info, std::nullopt, {"one", "two"}};
  EXPECT_EQ(tableHeader(fields, TableForm::kCsv, false), "path,title,errors\r\n");
  EXPECT_EQ(tableRow(fields, file, TableForm::kCsv, false), "\"a,b.mp3\",x,one; two\r\n");
  EXPECT_EQ(tableHeader(fields, TableForm::kTsv, false), "path\ttitle\terrors\n");
  EXPECT_EQ(tableRow(fields, file, TableForm::kTsv, false), "a,b.mp3\tx\tone; two\n");
}

// A row of large cells goes out a few cells at a time, each piece whole
// cells: the same bytes as the row made whole, which is never in memory.
TEST(TableReport, ARowInPiecesIsTheSameBytesAndHandedOnCellsAtATime) {
  std::string error;
  const std::vector<ReportField> fields = parseFields("path,title,artist,album,errors", error);
  ASSERT_EQ(error, "");
  MediaInfo info;
  info.recognised = true;
  info.tag = TagFields{};
  info.tag->title = std::string(40000, 't');
  info.tag->artist = "a \"quoted\" one";
  info.tag->album = std::string(40000, 'b');
  const JsonFile file{"f.mp3", &info, std::nullopt, {"one"}};
  for (const TableForm form : {TableForm::kCsv, TableForm::kTsv}) {
    std::vector<std::string> pieces;
    tableRow(fields, file, form, false,
             [&](std::string_view piece) { pieces.emplace_back(piece); });
    std::string joined;
    for (const std::string& piece : pieces) joined += piece;
    EXPECT_EQ(joined, tableRow(fields, file, form, false));
    ASSERT_EQ(pieces.size(), 3U);
    // The long title closes the first piece with no separator after it; the separator opens the
    // next piece.
    EXPECT_EQ(pieces[0],
              "f.mp3" + std::string(1, form == TableForm::kCsv ? ',' : '\t') + info.tag->title);
  }
}

}  // namespace
}  // namespace tagprobe
