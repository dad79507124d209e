#include "report/table_report.h"

#include <algorithm>
#include <array>

#include "common/visible_text.h"

namespace tagprobe {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal number with an optional sign, fraction and exponent, and nothing
// else.
bool plainNumber(std::string_view text) {
  std::size_t at = 0;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
  std::size_t digits = 0;
  while (at < text.size() && isDigit(text[at])) ++at, ++digits;
  if (at < text.size() && text[at] == '.') {
    ++at;
    while (at < text.size() && isDigit(text[at])) ++at, ++digits;
  }
  if (digits == 0) return false;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    std::size_t exponent = 0;
    while (at < text.size() && isDigit(text[at])) ++at, ++exponent;
    if (exponent == 0) return false;
  }
  return at == text.size();
}

// For each byte, whether a CSV cell that holds it is quoted (kCsvSpecial)
// and whether a TSV cell escapes it (kTsvSpecial): a table, since a cell is
// looked at byte by byte and most cells hold none.
constexpr unsigned char kCsvSpecial = 1;
constexpr unsigned char kTsvSpecial = 2;
constexpr std::array<unsigned char, 256> kSpecial = [] {
  std::array<unsigned char, 256> special{};
  for (const char c : {',', '"', '\r', '\n'}) special[static_cast<unsigned char>(c)] |= kCsvSpecial;
  for (const char c : {'\t', '\n', '\r', '\\'}) {
    special[static_cast<unsigned char>(c)] |= kTsvSpecial;
  }
  return special;
}();

bool holds(std::string_view text, unsigned char kind) {
  return std::any_of(text.begin(), text.end(), [kind](char c) {
    return (kSpecial[static_cast<unsigned char>(c)] & kind) != 0;
  });
}

bool needsQuotes(std::string_view text) {
  if (text.empty()) return false;
  if (text.front() == ' ' || text.back() == ' ') return true;
  return holds(text, kCsvSpecial);
}

// TEXT inside a quoted cell: each quote doubled.
void appendQuoted(std::string& out, std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t quote = std::min(text.find('"', at), text.size());
    out.append(text.data() + at, quote - at);
    if (quote == text.size()) break;
    out += "\"\"";
    at = quote + 1;
  }
}

void appendTsv(std::string& out, std::string_view text) {
  if (!holds(text, kTsvSpecial)) {
    out += text;
    return;
  }
  for (const char c : text) {
    switch (c) {
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        out += c;
    }
  }
}

const char* rowEnd(TableForm form) { return form == TableForm::kCsv ? "\r\n" : "\n"; }
char separator(TableForm form) { return form == TableForm::kCsv ? ',' : '\t'; }

}  // namespace

bool formulaStart(std::string_view text) {
  if (text.empty()) return false;
  switch (text.front()) {
    case '=':
    case '@':
    case '\t':
    case '\r':
      return true;
    case '+':
    case '-':
      return !plainNumber(text);
    default:
      return false;
  }
}

void appendCell(std::string& out, std::string_view text, TableForm form, bool terminal) {
  const bool guard = formulaStart(text);
  // On a terminal, the escapes of the text report: TSV's four are among
  // them. The quote before a formula is no control, and escapes none.
  std::string shown;
  if (terminal && hasControl(text)) {
    shown = visibleText(text);
    text = shown;
    if (form == TableForm::kTsv) {
      if (guard) out += '\'';
      out += text;
      return;
    }
  }
  if (form == TableForm::kTsv) {
    if (guard) out += '\'';
    appendTsv(out, text);
    return;
  }
  // The quote changes nothing of whether the cell needs quotes: a formula
  // starts with no blank.
  const bool quotes = needsQuotes(text);
  if (quotes) out += '"';
  if (guard) out += '\'';
  if (quotes) {
    appendQuoted(out, text);
    out += '"';
  } else {
    out += text;
  }
}

std::string tableHeader(const std::vector<ReportField>& fields, TableForm form, bool terminal) {
  std::string out;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += separator(form);
    appendCell(out, fields[i].name, form, terminal);
  }
  out += rowEnd(form);
  return out;
}

namespace {

// What a row's cells may hold before they are handed on.
constexpr std::size_t kRowPiece = 16384;

// Appends FILE's row to OUT; with PIECES, OUT is handed on and emptied
// whenever its whole cells fill a piece.
void appendRow(std::string& out, const std::vector<ReportField>& fields, const JsonFile& file,
               TableForm form, bool terminal, const Pieces* pieces) {
  // Each cell's text goes straight into the row; the few that must be
  // quoted, escaped or guarded are made again from a copy.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += separator(form);
    const std::size_t start = out.size();
    appendFieldText(out, fields[i], file);
    const std::string_view text(out.data() + start, out.size() - start);
    const bool plain = !formulaStart(text) && !(terminal && hasControl(text)) &&
                       (form == TableForm::kCsv ? !needsQuotes(text) : !holds(text, kTsvSpecial));
    if (!plain) {
      const std::string cell(text);
      out.resize(start);
      appendCell(out, cell, form, terminal);
    }
    if (pieces && out.size() >= kRowPiece) {
      (*pieces)(out);
      out.clear();
    }
  }
  out += rowEnd(form);
}

}  // namespace

std::string tableRow(const std::vector<ReportField>& fields, const JsonFile& file, TableForm form,
                     bool terminal) {
  std::string out;
  out.reserve(256);
  appendRow(out, fields, file, form, terminal, nullptr);
  return out;
}

void tableRow(const std::vector<ReportField>& fields, const JsonFile& file, TableForm form,
              bool terminal, const Pieces& out) {
  std::string row;
  row.reserve(256);
  appendRow(row, fields, file, form, terminal, &out);
  out(row);
}

}  // namespace tagprobe
