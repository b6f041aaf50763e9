#!/usr/bin/env bash
# Fails when ui/src/lib/wire.ts is not what the native declarations write
# (scripts/write_wire.sh writes it again), showing the difference. Prints one
# summary line.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
tool="$BUILD_DIR/src/app/wire_tool/vyr-write-wire"
if ! cmake --build "$BUILD_DIR" --target vyr-write-wire >/dev/null 2>&1 || [ ! -x "$tool" ]; then
  echo "check_wire: the tool $tool could not be built (scripts/build.sh)"
  exit 1
fi
fresh=$(mktemp)
trap 'rm -f "$fresh"' EXIT
if ! "$tool" "$fresh"; then
  echo "check_wire: vyr-write-wire failed"
  exit 1
fi
if ! diff -u --label "ui/src/lib/wire.ts (checked in)" --label "ui/src/lib/wire.ts (from the native side)" \
  ui/src/lib/wire.ts "$fresh"; then
  echo "check_wire: ui/src/lib/wire.ts is stale; run bash scripts/write_wire.sh"
  exit 1
fi
echo "check_wire: ui/src/lib/wire.ts matches the native declarations"
