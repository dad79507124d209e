/*
 * Turns tab-separated timing lines into medians, ranges, ratios and verdicts, and renders each
 * result as one line of text. Commands that name a file pass it through readAll, timesOf and
 * summarize before a formatter; the others parse their arguments with number and go straight to
 * the arithmetic. Times from a file stay in seconds until a formatter multiplies them by 1000. A
 * missing value travels as an empty optional and is printed as "n/a" with status 0, except in
 * elapsed, which answers with the usage text and status 2. No state is kept between calls.
 */
#include "bench_stats.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace bench {

namespace {

// FORMAT must take exactly one double. A result longer than 63 characters is cut short, not
// written past the buffer.
std::string printed(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Empty only when the file cannot be opened; an empty file gives an empty string, so its labels
// later come out as "n/a" and not as a usage error.
std::optional<std::string> readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace

std::optional<Summary> summarize(std::vector<double> times) {
  if (times.empty()) return std::nullopt;
  // The vector is taken by value, so sorting leaves the caller's order alone; the median, front
  // and back below all depend on it.
  std::sort(times.begin(), times.end());
  const std::size_t n = times.size();
  Summary summary;
  // Four times 4, 1, 3, 2 sort to 1, 2, 3, 4 and give (2 + 3) / 2 = 2.5; with five the element at
  // index 2 is taken as it is.
  summary.median = n % 2 != 0 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
  summary.min = times.front();
  summary.max = times.back();
  summary.rounds = n;
  return summary;
}

std::vector<double> timesOf(std::string_view tsv, std::string_view label) {
  std::vector<double> times;
  while (!tsv.empty()) {
    // Without a newline find gives npos, the largest size, so the minimum makes the rest of the
    // text the last line.
    const std::size_t end = std::min(tsv.find('\n'), tsv.size());
    const std::string_view line = tsv.substr(0, end);
    // On a last line without a newline end + 1 is one past the size, and removing more than the
    // view holds is undefined.
    tsv.remove_prefix(std::min(end + 1, tsv.size()));
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos || line.substr(0, tab) != label) continue;
    // Everything after the first tab must be one number, so a further column or a carriage return
    // before the newline drops the line.
    if (const std::optional<double> seconds = number(line.substr(tab + 1))) {
      times.push_back(*seconds);
    }
  }
  return times;
}

std::string cell(const std::optional<Summary>& summary) {
  if (!summary) return "n/a";
  // The median alone picks the format for all three numbers: a median of 1.2 with a range of 0.95
  // to 1.304 gives "1200 (950-1304)".
  const char* format = summary->median < 1 ? "%.1f" : "%.0f";
  return printed(format, summary->median * 1000) + " (" + printed(format, summary->min * 1000) +
         "-" + printed(format, summary->max * 1000) + ")";
}

std::string ratio(std::optional<double> a, std::optional<double> b) {
  if (!a || !b || *b == 0) return "n/a";
  return printed("%.3f", *a / *b);
}

std::string milliseconds(double seconds) { return printed("%.1f", seconds * 1000); }

std::string millisecondsEach(double seconds, std::size_t count) {
  if (count == 0) return "n/a";
  return printed("%.3f", seconds * 1000 / static_cast<double>(count));
}

std::optional<bool> meets(double value, std::string_view op, double limit) {
  if (op == "<=") return value <= limit;
  if (op == "<") return value < limit;
  if (op == ">=") return value >= limit;
  if (op == ">") return value > limit;
  return std::nullopt;
}

std::optional<double> number(std::string_view text) {
  // strtod needs a terminating zero, which a view into a longer text does not have.
  const std::string copy(text);
  if (copy.empty()) return std::nullopt;
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so an old value would
  // reject a good number.
  errno = 0;
  const double value = std::strtod(copy.c_str(), &end);
  // Three separate refusals: text left over, as in "12ms"; a value out of range; and "inf" or
  // "nan", which strtod itself accepts.
  if (*end != '\0' || errno != 0 || !std::isfinite(value)) return std::nullopt;
  return value;
}

int runStats(const std::vector<std::string>& args, std::string& out) {
  const auto usage = [&] {
    out =
        "usage: bench_stats median|cell FILE LABEL | ratio FILE LABEL LABEL | divide A B |\n"
        "       elapsed START END | less-each WITH WITHOUT COUNT | ms SECONDS |\n"
        "       ms-each SECONDS COUNT | check VALUE OP LIMIT\n";
    return 2;
  };
  if (args.empty()) return usage();
  const std::string& command = args[0];
  const auto medianOf = [](const std::string& tsv, const std::string& label) {
    const std::optional<Summary> summary = summarize(timesOf(tsv, label));
    return summary ? std::optional<double>(summary->median) : std::nullopt;
  };
  if ((command == "median" || command == "cell") && args.size() == 3) {
    const std::optional<std::string> tsv = readAll(args[1]);
    if (!tsv) return usage();
    const std::optional<Summary> summary = summarize(timesOf(*tsv, args[2]));
    if (command == "cell") {
      out = cell(summary) + "\n";
    } else {
      // Still in seconds, with nine significant digits, so that the output can be given to divide
      // or ms as an argument.
      out = summary ? printed("%.9g", summary->median) + "\n" : "n/a\n";
    }
    return 0;
  }
  if (command == "ratio" && args.size() == 4) {
    const std::optional<std::string> tsv = readAll(args[1]);
    if (!tsv) return usage();
    out = ratio(medianOf(*tsv, args[2]), medianOf(*tsv, args[3])) + "\n";
    return 0;
  }
  if (command == "divide" && args.size() == 3) {
    out = ratio(number(args[1]), number(args[2])) + "\n";
    return 0;
  }
  if (command == "elapsed" && args.size() == 3) {
    const std::optional<double> start = number(args[1]);
    const std::optional<double> end = number(args[2]);
    if (!start || !end) return usage();
    out = printed("%.6f", *end - *start) + "\n";
    return 0;
  }
  if (command == "less-each" && args.size() == 4) {
    const std::optional<double> with = number(args[1]);
    const std::optional<double> without = number(args[2]);
    const std::optional<double> count = number(args[3]);
    // No change of unit here: 1500 with, 500 without and a count of 100 give "10.0". A count below
    // 1 gives "n/a", which also keeps zero out of the division.
    out = (with && without && count && *count >= 1 ? printed("%.1f", (*with - *without) / *count)
                                                   : "n/a") +
          "\n";
    return 0;
  }
  if (command == "ms" && args.size() == 2) {
    const std::optional<double> seconds = number(args[1]);
    out = (seconds ? milliseconds(*seconds) : "n/a") + "\n";
    return 0;
  }
  if (command == "ms-each" && args.size() == 3) {
    const std::optional<double> seconds = number(args[1]);
    const std::optional<double> count = number(args[2]);
    // The count is tested before the cast, which drops any fraction: 2.9 counts as 2, and what
    // passes is at least 1.
    out = (seconds && count && *count >= 1
               ? millisecondsEach(*seconds, static_cast<std::size_t>(*count))
               : "n/a") +
          "\n";
    return 0;
  }
  if (command == "check" && args.size() == 4) {
    const std::optional<double> value = number(args[1]);
    const std::optional<double> limit = number(args[3]);
    const std::optional<bool> met =
        value && limit ? meets(*value, args[2], *limit) : std::optional<bool>();
    // With both numbers present, an empty result can only mean an unknown operator. When a number
    // is missing the operator is not looked at, and the answer is "n/a".
    if (value && limit && !met) return usage();
    out = met ? (*met ? "met\n" : "not met\n") : "n/a\n";
    return 0;
  }
  // A known command with the wrong number of arguments ends here too, since each test above
  // includes the count.
  return usage();
}

}  // namespace bench
