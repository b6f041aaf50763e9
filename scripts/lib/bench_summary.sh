#!/usr/bin/env bash
# Prints the closing table of scripts/bench.sh from the rows the benchmarks
# wrote (work, peer, ratio, target, and for a row that could not be measured
# "did not run" for its ratio and the reason as a fifth field; tab-separated,
# see scripts/bench.sh), with each row's verdict: "meets", "misses", "no
# target", or "did not run" and why. A row that did not run counts as a miss.
set -euo pipefail
rows=${1:?usage: bench_summary.sh ROWS_FILE}
awk -F'\t' '
  function verdict(ratio, target,   op, limit) {
    if (ratio !~ /^[0-9]+([.][0-9]+)?$/) return "did not run"
    op = target; sub(/[ ]*[0-9.]+[ ]*$/, "", op); gsub(/ /, "", op)
    limit = target; sub(/^[^0-9]*/, "", limit)
    if (limit !~ /^[0-9]+([.][0-9]+)?$/) return "no target"
    if (op == "<=") return (ratio + 0 <= limit + 0) ? "meets" : "misses"
    if (op == ">=") return (ratio + 0 >= limit + 0) ? "meets" : "misses"
    return "no target"
  }
  NF == 0 { next }
  {
    n++; work[n] = $1; peer[n] = $2; ratio[n] = $3; target[n] = $4
    v[n] = verdict($3, $4)
    if (v[n] == "did not run") {
      target[n] = ""; ratio[n] = "-"
      if ($5 != "") v[n] = v[n] ": " $5
      not_run++
    } else if (v[n] == "meets") met++
    else if (v[n] == "misses") missed++
    else untargeted++
    if (length($1) > ww) ww = length($1)
    if (length($2) > pw) pw = length($2)
  }
  END {
    if (ww < 4) ww = 4; if (pw < 4) pw = 4
    fmt = "%-" ww "s  %-" pw "s  %7s  %-8s  %s\n"
    printf "summary\n"
    printf fmt, "work", "peer", "ratio", "target", "verdict"
    for (i = 1; i <= n; i++) printf fmt, work[i], peer[i], ratio[i], target[i], v[i]
    if (n == 0) print "(no benchmark wrote a row)"
    else printf "%d rows: %d meet, %d miss (%d of them did not run), %d without a target\n", n, met + 0, missed + not_run, not_run + 0, untargeted + 0
  }
' "$rows"
