#!/usr/bin/env bash
# Builds and runs every benchmark; each prints its figures as ratios against a
# peer tool measured in the same run. Not part of the test suite's pass/fail.
#
# It ends with one summary table. A benchmark joins it by appending rows to
# the file named by $BENCH_SUMMARY, one row a line, four tab-separated fields:
#   work <TAB> peer <TAB> ratio <TAB> target [<TAB> reason]
# ratio is a plain number (ours against the peer's), target a comparison and
# a number, "<= 1.15" (time, memory, CPU) or ">= 0.9" (throughput), or "none".
# A row whose side failed, or whose peer measured nothing, has "did not run"
# for its ratio and the reason as a fifth field (bench/summary_row.hpp,
# scripts/lib/bench_row.sh). The table adds the verdict and counts a row that
# did not run as a miss. A benchmark that fails before it writes a row shows
# as a row "did not run".
#
# Arguments, when given, name the benchmarks to run (their targets below, or
# admin_panel_diff); without them every benchmark runs.
set -uo pipefail
cd "$(dirname "$0")/.."
only=" $* "
wanted() { [ "$only" = "  " ] || [[ "$only" == *" $1 "* ]]; }
BUILD_DIR=${BUILD_DIR:-build}
BENCH_SUMMARY=$(mktemp "${TMPDIR:-/tmp}/vyr-bench-summary.XXXXXX")
export BENCH_SUMMARY
trap 'rm -f "$BENCH_SUMMARY"' EXIT
. scripts/lib/bench_row.sh
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
status=0
run() {
  local target=$1; shift
  wanted "$target" || return 0
  echo "=== $target ==="
  local before
  before=$(wc -l <"$BENCH_SUMMARY")
  if ! cmake --build "$BUILD_DIR" --target "$target" -j "$(nproc)" >/dev/null; then
    echo "build of $target failed"; status=1
    bench_not_run "$target" "" "" "its build failed"
    return
  fi
  local rc=0
  "$@" || rc=$?
  if [ "$rc" -ne 0 ]; then
    status=1
    [ "$(wc -l <"$BENCH_SUMMARY")" -eq "$before" ] && bench_not_run "$target" "" "" "it failed (exit $rc) before writing a row"
  fi
}

run json_manifest_bench "$BUILD_DIR/bench/json/json_manifest_bench"
run dispatch_bench "$BUILD_DIR/bench/dispatch/dispatch_bench"
run call_memory_bench "$BUILD_DIR/bench/dispatch/call_memory_bench"
run notifdb_bench "$BUILD_DIR/bench/notifdb/notifdb_bench"
run startup_bench bash bench/startup/run.sh
run vyr-launcher-e2e bash bench/bridge/run.sh
run game_validation_bench "$BUILD_DIR/bench/game_files/game_validation_bench"
run game_digest_bench "$BUILD_DIR/bench/game_files/game_digest_bench"
run game_download_bench "$BUILD_DIR/bench/game_files/game_download_bench"
run game_check_memory_bench "$BUILD_DIR/bench/game_files/game_check_memory_bench"
run manifest_generation_bench "$BUILD_DIR/bench/admin/manifest_generation_bench"
run ftp_deploy_bench "$BUILD_DIR/bench/ftp/ftp_deploy_bench"
run vyr-devserver bash bench/devserver/run.sh
run monitor_pass_bench bash bench/monitor/run.sh
run vyr-launcher bash bench/chat_soak/run.sh
if wanted admin_panel_diff; then
  echo "=== admin_panel_diff ==="
  node bench/admin_panel/diff_bench.mjs || status=1
fi

echo
bash scripts/lib/bench_summary.sh "$BENCH_SUMMARY"
exit $status
