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

# The launcher's process monitor reads the whole process table, so the suite
# runs in a process namespace of its own where one is allowed: a game client
# started by anything else on the machine (a second copy of the suite beside
# this one, a real game) is not seen, and what the suite leaves ends with it.
isolate=()
if unshare --pid --fork --mount-proc --kill-child true 2>/dev/null; then
  isolate=(unshare --pid --fork --mount-proc --kill-child)
fi

# Test files may be named on the command line; all of tests/e2e/ by default.
# Each file runs once and its result stands.
"${isolate[@]}" node --experimental-websocket --no-warnings --test --test-concurrency=1 "${@:-tests/e2e/}" 2>&1
