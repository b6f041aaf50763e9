# Rows of the summary table of scripts/bench.sh from a shell script (sourced;
# the C++ benchmarks have bench/summary_row.hpp, node ones
# bench/summary_row.mjs). Nothing is written when $BENCH_SUMMARY is unset.

# bench_row WORK PEER RATIO TARGET
bench_row() {
  [ -n "${BENCH_SUMMARY:-}" ] || return 0
  printf '%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$4" >>"$BENCH_SUMMARY"
}

# bench_not_run WORK PEER TARGET REASON: a row that could not be measured
# (a side failed, or the peer measured nothing); the summary counts it as a
# miss.
bench_not_run() {
  [ -n "${BENCH_SUMMARY:-}" ] || return 0
  local reason=${4:-no reason given}
  printf '%s\t%s\tdid not run\t%s\t%s\n' "$1" "$2" "$3" "${reason//$'\t'/ }" >>"$BENCH_SUMMARY"
}
