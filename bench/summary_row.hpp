// One row of the summary table of scripts/bench.sh, appended to the file
// that $BENCH_SUMMARY names (nothing when it is unset): work, peer, ratio and
// target, tab-separated.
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

}  // namespace vyr::bench
