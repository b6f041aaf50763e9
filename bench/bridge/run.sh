#!/usr/bin/env bash
# Large replies through the real shell's bridge (see bridge_bench.mjs): the
# history export at 200,000 and 1,000,000 rows against `sqlite3 -json` on the
# same file (time and peak memory of each), and a 32 MB reply against the
# page parsing the same text itself.
# VYR_BENCH_LAUNCHER runs another build of the e2e launcher (a before/after).
set -uo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=${BUILD_DIR:-build}
export BUILD_DIR
if [ ! -x "${VYR_BENCH_LAUNCHER:-$BUILD_DIR/tests/e2e/vyr-launcher-e2e}" ]; then
  echo "bridge_bench: the e2e launcher is not built"
  exit 1
fi
command -v sqlite3 >/dev/null || { echo "bridge_bench: sqlite3 is not installed"; exit 1; }
. scripts/lib/xvfb.sh
private_display 1920x1080x24 || exit 1
node --experimental-websocket --no-warnings bench/bridge/bridge_bench.mjs
