#!/usr/bin/env bash
# Ten minutes of chat between two launchers against the devserver (see
# soak.mjs): memory of each launcher at minute 1 and at the end, messages
# lost and duplicated, and send-to-display latency. Knobs:
#   VYR_BENCH_CHAT_SECONDS  length of the chat (600)
#   VYR_BENCH_CHAT_RATE     messages per second, both sides together (2)
set -uo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=${BUILD_DIR:-build}
export BUILD_DIR
if [ ! -x "$BUILD_DIR/src/vyr-launcher" ]; then
  echo "chat_soak: $BUILD_DIR/src/vyr-launcher is not built"
  exit 1
fi
. scripts/lib/xvfb.sh
private_display 1920x1080x24 || exit 1
node --experimental-websocket --no-warnings bench/chat_soak/soak.mjs
