#!/usr/bin/env bash
# Writes ui/src/lib/wire.ts, the page's declaration of the wire, again from
# the native declarations (after a native event, record or kind changed).
# Needs the native tree built (scripts/build.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
cmake --build "$BUILD_DIR" --target vyr-write-wire >/dev/null
"$BUILD_DIR/src/app/wire_tool/vyr-write-wire" ui/src/lib/wire.ts
echo "write_wire: wrote ui/src/lib/wire.ts"
