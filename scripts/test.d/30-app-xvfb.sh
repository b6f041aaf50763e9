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
. scripts/lib/xvfb.sh
cleanup() {
  stop_display
  rm -rf "$work"
}
trap cleanup EXIT
start_display 1920x1080x24 || { echo "30-app-xvfb: no display"; exit 1; }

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
    start_display 1920x1080x24 || exit 1
    run_tests "${failed[@]}"
    rc=$?
  fi
fi
exit "$rc"
