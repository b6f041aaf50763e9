// One row of the summary table of scripts/bench.sh, appended to the file
// that $BENCH_SUMMARY names (nothing when it is unset): work, peer, ratio and
// target, tab-separated; a row that could not be measured has "did not run"
// for its ratio and the reason as a fifth field, and counts as a miss.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace vyr::bench {

namespace detail {

inline void append_row(std::string_view work, std::string_view peer, const std::string& ratio, std::string_view target,
                       std::string_view reason) {
  const char* path = std::getenv("BENCH_SUMMARY");
  if (!path || !*path) return;
  if (std::FILE* f = std::fopen(path, "a")) {
    std::string line = std::string(work) + '\t' + std::string(peer) + '\t' + ratio + '\t' + std::string(target);
    if (!reason.empty()) line += '\t' + std::string(reason);
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

}  // namespace detail

inline void summary_row(std::string_view work, std::string_view peer, double ratio, std::string_view target) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", ratio);
  detail::append_row(work, peer, text, target, "");
}

// A row whose ratio does not stand: "did not run", with why.
inline void summary_not_run(std::string_view work, std::string_view peer, std::string_view target,
                            std::string_view reason) {
  std::string r(reason);
  for (char& c : r)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  detail::append_row(work, peer, "did not run", target, r.empty() ? "no reason given" : r);
}

// The same without a target (the form the memory benchmark writes).
inline void summary_row_missing(std::string_view work, std::string_view peer, std::string_view reason) {
  summary_not_run(work, peer, "", reason);
}

// One side of a measured row: what it measured, and why it does not stand
// when it failed (empty when it ran).
struct Side {
  double value = 0;
  std::string failure;
};

// The row `ours` against `peer` (ratio ours / peer, or peer / ours for a
// throughput) when both ran and the peer measured something; otherwise
// "did not run" with the first side's failure.
inline void summary_ratio(std::string_view work, std::string_view peer_name, const Side& ours, const Side& peer,
                          std::string_view target, bool peer_over_ours = false) {
  if (!ours.failure.empty()) return summary_not_run(work, peer_name, target, "ours failed: " + ours.failure);
  if (!peer.failure.empty()) return summary_not_run(work, peer_name, target, "the peer failed: " + peer.failure);
  if (!(peer.value > 0)) return summary_not_run(work, peer_name, target, "the peer measured nothing");
  if (!(ours.value > 0)) return summary_not_run(work, peer_name, target, "ours measured nothing");
  summary_row(work, peer_name, peer_over_ours ? peer.value / ours.value : ours.value / peer.value, target);
}

}  // namespace vyr::bench
