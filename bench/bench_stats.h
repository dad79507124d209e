// The benchmark's arithmetic, so that the shell around it only runs the
// commands: medians and ranges of interleaved rounds, ratios, targets.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

// The wall times in seconds of one command over its rounds.
struct Summary {
  double median = 0;
  double min = 0;
  double max = 0;
  std::size_t rounds = 0;
};

// The median (the mean of the middle two for an even count), least and
// most of TIMES; nothing for no time.
std::optional<Summary> summarize(std::vector<double> times);

// The times of LABEL in TSV, lines "LABEL<tab>SECONDS"; lines of other
// labels, and lines that are not of that form, are passed over.
std::vector<double> timesOf(std::string_view tsv, std::string_view label);

// "MEDIAN (MIN-MAX)" in milliseconds: with one decimal while the median is
// under a second, whole milliseconds from there on; "n/a" for nothing.
std::string cell(const std::optional<Summary>& summary);

// A / B with three decimals; "n/a" when either is missing or B is 0.
std::string ratio(std::optional<double> a, std::optional<double> b);

// SECONDS as milliseconds with one decimal, and per each of COUNT with
// three.
std::string milliseconds(double seconds);
std::string millisecondsEach(double seconds, std::size_t count);

// Whether VALUE meets LIMIT by OP ("<=", "<", ">=", ">"); nothing for an
// operator it does not know.
std::optional<bool> meets(double value, std::string_view op, double limit);

// Reads a number as the shell gives it ("0.25", "12"); nothing for
// anything else.
std::optional<double> number(std::string_view text);

// Runs one command of the bench_stats tool: ARGS without the program's
// name. Its output goes to OUT; returns the exit status (2 for a wrong
// command line, with a message in OUT).
int runStats(const std::vector<std::string>& args, std::string& out);

}  // namespace bench
