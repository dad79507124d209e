// bench_stats: the benchmark's arithmetic for scripts/bench (bench_stats.h).
#include <cstdio>
#include <string>
#include <vector>

#include "bench_stats.h"

int main(int argc, char** argv) {
  std::string out;
  const int status = bench::runStats(std::vector<std::string>(argv + 1, argv + argc), out);
  std::fputs(out.c_str(), status == 0 ? stdout : stderr);
  return status;
}
