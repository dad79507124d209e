// The CSV and TSV reports: a header row once, then a row per file, each cell
// a field of the file's JSON object (field_list.h), made safe to open in a
// spreadsheet.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "report/field_list.h"
#include "report/json_report.h"
#include "report/json_writer.h"

namespace tagprobe {

enum class TableForm : unsigned char {
  kCsv,  // RFC 4180: commas, rows ending in CRLF, cells quoted where they must be
  kTsv,  // tabs, rows ending in LF, \t \n \r and \\ escaped
};

// The header row: the names of FIELDS, as cells.
std::string tableHeader(const std::vector<ReportField>& fields, TableForm form, bool terminal);

// FILE's row.
std::string tableRow(const std::vector<ReportField>& fields, const JsonFile& file, TableForm form,
                     bool terminal);
// The same row handed on to OUT in pieces, each once it holds a few
// kibibytes of whole cells: a row is never whole in memory, only its
// largest cell.
void tableRow(const std::vector<ReportField>& fields, const JsonFile& file, TableForm form,
              bool terminal, const Pieces& out);

// Appends TEXT to OUT as one cell. A text a spreadsheet would take for a
// formula (formulaStart()) gets a single quote before it, as OWASP advises;
// then, in CSV, a text with a comma, a quote, a line break or a blank at
// either end is put in double quotes, each quote in it doubled; in TSV, tab,
// newline, carriage return and backslash are written \t \n \r \\. On a
// TERMINAL every control character is shown escaped besides, as the text
// report shows it.
void appendCell(std::string& out, std::string_view text, TableForm form, bool terminal);

// Whether TEXT starts as a formula does: with =, +, -, @, a tab or a
// carriage return, and is not a plain number ("-12", "+0.5", "-1e3"), which
// a spreadsheet reads as the number it is.
bool formulaStart(std::string_view text);

}  // namespace tagprobe
