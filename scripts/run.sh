#!/usr/bin/env bash
# Installs what is missing, builds, and starts the launcher against the local
# devserver, which serves a demo account and a demo game build on loopback.
# The devserver stops when the launcher exits.
# VYR_RUN_NO_BUILD=1 skips installing and building (an existing build folder).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}

if [ "${VYR_RUN_NO_BUILD:-}" != 1 ]; then
  bash scripts/install.sh
  bash scripts/build.sh
fi

devserver="$BUILD_DIR/devserver/vyr-devserver"
demo="$BUILD_DIR/demo"
bash scripts/make_demo.sh "$demo" "$devserver"

run=$(mktemp -d)
server_pid=""
stop_server() {
  if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$run"
}
trap stop_server EXIT
trap 'exit 130' INT TERM

"$devserver" --port 0 --port-file "$run/port" --stop-with-parent \
  --accounts "$demo/accounts.json" --build-dir "$demo/game-build" --build-version 1.0.0 \
  >"$run/devserver.log" 2>&1 &
server_pid=$!
for _ in $(seq 200); do
  [ -s "$run/port" ] && break
  if ! kill -0 "$server_pid" 2>/dev/null; then cat "$run/devserver.log"; exit 1; fi
  sleep 0.05
done
if [ ! -s "$run/port" ]; then echo "run: the devserver did not start"; cat "$run/devserver.log"; exit 1; fi
port=$(cat "$run/port")
export VYR_BACKEND_URL="http://127.0.0.1:$port"
export VYR_CDN_URL="http://127.0.0.1:$port"
export VYR_CHANGELOG_URL="http://127.0.0.1:$port"

echo "Local devserver on http://127.0.0.1:$port (demo backend and CDN)."
echo "Demo account:"
sed 's/^/  /' "$demo/account.txt"
echo "Demo game build: $demo/game-build"
echo "Sign in, press Install Now and choose an empty folder for the game; the"
echo "launcher downloads the demo build into it, then Play Now starts the stand-in"
echo "client, which writes how it was started to launch-record.txt in that folder."

# Chromium's sandbox refuses to run as root; a normal user keeps it.
if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
status=0
"$BUILD_DIR/src/vyr-launcher" "$@" || status=$?
exit $status
