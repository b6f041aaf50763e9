#!/usr/bin/env bash
# One monitor pass at 200, 1,000 and 2,000 processes beside `ps` plus
# `xdotool search --pid`, under a private Xvfb and openbox.
set -uo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=${BUILD_DIR:-build}
bin="$BUILD_DIR/bench/monitor/monitor_pass_bench"
. scripts/lib/xvfb.sh
private_display 1280x800x24 || { echo "monitor bench: no display"; exit 1; }
status=0
for n in ${COUNTS:-200 1000 2000}; do
  "$bin" "$n" "${PASSES:-300}" || status=1
done
exit $status
