#!/usr/bin/env bash
# Start-up time and memory of the launcher against a minimal Qt WebEngine
# program, measured in the same run (see startup_bench.py).
set -euo pipefail
cd "$(dirname "$0")/../.."
exec python3 bench/startup/startup_bench.py "${BUILD_DIR:-build}"
