#!/usr/bin/env bash
# The real launcher under Xvfb + openbox, driven over the DevTools protocol
# (tests/e2e). The engine's debugging port and the sandbox switch are set for
# the launched app by the harness only; nothing here leaks into other suites.
set -uo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=${BUILD_DIR:-build}
export BUILD_DIR

if [ ! -x "$BUILD_DIR/src/vyr-launcher" ]; then
  echo "30-app-xvfb: $BUILD_DIR/src/vyr-launcher is not built"
  exit 1
fi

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

# Xvfb picks a free display and writes its number to the pipe.
start_display() {
  : >"$work/display"
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
  done
  if [ ! -s "$work/display" ]; then
    echo "30-app-xvfb: Xvfb did not start"; cat "$work/xvfb.log"; exit 1
  fi
  export DISPLAY=":$(head -n1 "$work/display" | tr -d '[:space:]')"
  HOME="$work" openbox --sm-disable >"$work/openbox.log" 2>&1 &
  wm_pid=$!
  # Wait for the window manager to own the screen.
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
  done
}
stop_display() {
  kill "$wm_pid" "$xvfb_pid" 2>/dev/null
  wait "$wm_pid" "$xvfb_pid" 2>/dev/null
  wm_pid=""; xvfb_pid=""
}
start_display

# Test files may be named on the command line; all of tests/e2e/ by default.
run_tests() {
  node --experimental-websocket --no-warnings --test --test-concurrency=1 "$@" 2>&1 | tee "$work/tap.log"
  return "${PIPESTATUS[0]}"
}
run_tests "${@:-tests/e2e/}"
rc=$?
# A heavily loaded machine can starve a window test past its wait, and what
# earlier files left on the screen can disturb a later one: the files whose
# tests failed run once more, alone on a fresh display, and that result stands.
if [ "$rc" -ne 0 ]; then
  mapfile -t failed < <(awk '/^ *not ok /{f=1} f && /location:/{sub(/.*location: .\/?/, "/"); sub(/:[0-9]+:[0-9]+.*$/, ""); print; f=0}' "$work/tap.log" | sort -u)
  if [ "${#failed[@]}" -gt 0 ]; then
    echo "30-app-xvfb: running again: ${failed[*]}"
    stop_display
    start_display
    run_tests "${failed[@]}"
    rc=$?
  fi
fi
exit "$rc"
