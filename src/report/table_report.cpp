#include "report/table_report.h"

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

bool needsQuotes(std::string_view text) {
  if (text.empty()) return false;
  if (text.front() == ' ' || text.back() == ' ') return true;
  return text.find_first_of(",\"\r\n") != std::string_view::npos;
}

void appendCsv(std::string& out, std::string_view text) {
  if (!needsQuotes(text)) {
    out += text;
    return;
  }
  out += '"';
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

void appendTsv(std::string& out, std::string_view text) {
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
  std::string guarded;
  if (formulaStart(text)) {
    guarded.reserve(text.size() + 1);
    guarded += '\'';
    guarded += text;
    text = guarded;
  }
  // On a terminal, the escapes of the text report: TSV's four are among them.
  std::string shown;
  if (terminal && hasControl(text)) {
    shown = visibleText(text);
    if (form == TableForm::kTsv) {
      out += shown;
      return;
    }
    text = shown;
  }
  if (form == TableForm::kCsv) {
    appendCsv(out, text);
  } else {
    appendTsv(out, text);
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

std::string tableRow(const std::vector<ReportField>& fields, const JsonFile& file, TableForm form,
                     bool terminal) {
  std::string out;
  out.reserve(256);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += separator(form);
    appendCell(out, fieldText(fields[i], file), form, terminal);
  }
  out += rowEnd(form);
  return out;
}

}  // namespace tagprobe
