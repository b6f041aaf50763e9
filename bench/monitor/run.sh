#!/usr/bin/env bash
# One monitor pass at 200, 1,000 and 2,000 processes beside `ps` plus
# `xdotool search --pid`, under a private Xvfb and openbox.
set -uo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=${BUILD_DIR:-build}
bin="$BUILD_DIR/bench/monitor/monitor_pass_bench"
work=$(mktemp -d)
xvfb_pid=""
wm_pid=""
cleanup() {
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "monitor bench: Xvfb did not start"; exit 1; }
export DISPLAY=":$(head -n1 "$work/display" | tr -d '[:space:]')"
HOME="$work" openbox --sm-disable >"$work/openbox.log" 2>&1 &
wm_pid=$!
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done
status=0
for n in ${COUNTS:-200 1000 2000}; do
  "$bin" "$n" "${PASSES:-300}" || status=1
done
exit $status
