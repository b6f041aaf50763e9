#!/usr/bin/env bash
# Installs what is missing, builds, and starts the launcher.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}

bash scripts/install.sh
bash scripts/build.sh
exec "$BUILD_DIR/src/vyr-launcher" "$@"
