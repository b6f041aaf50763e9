// One row of the summary table of scripts/bench.sh, appended to the file
// that $BENCH_SUMMARY names (nothing when it is unset): work, peer, ratio and
// target, tab-separated; a row whose side did not run has "did not run" for
// its ratio and the reason after the target.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace vyr::bench {

inline void summary_row(std::string_view work, std::string_view peer, double ratio, std::string_view target) {
  const char* path = std::getenv("BENCH_SUMMARY");
  if (!path || !*path) return;
  if (std::FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%s\t%s\t%.2f\t%s\n", std::string(work).c_str(), std::string(peer).c_str(), ratio,
                 std::string(target).c_str());
    std::fclose(f);
  }
}

// A row that has no figure: one of its sides did not run (counted as a miss).
inline void summary_row_missing(std::string_view work, std::string_view peer, std::string_view reason) {
  const char* path = std::getenv("BENCH_SUMMARY");
  if (!path || !*path) return;
  std::string why(reason);
  for (char& c : why)
    if (c == '\t' || c == '\n') c = ' ';
  if (std::FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%s\t%s\tdid not run\t\t%s\n", std::string(work).c_str(), std::string(peer).c_str(), why.c_str());
    std::fclose(f);
  }
}

}  // namespace vyr::bench
