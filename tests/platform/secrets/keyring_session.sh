#!/bin/sh
# Runs a test binary inside a private D-Bus session with an unlocked,
# empty-password gnome-keyring, so the Secret Service path is exercised
# without touching the user's own keyring.
set -eu
test_binary="$1"
shift
if ! command -v dbus-run-session >/dev/null 2>&1 || ! command -v gnome-keyring-daemon >/dev/null 2>&1; then
  echo "dbus-run-session or gnome-keyring-daemon missing (scripts/install.sh installs them)" >&2
  exit 1
fi
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
exec dbus-run-session -- sh -c '
  printf "vyr-test-keyring" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  VYR_KEYRING_SESSION=1 exec "$0" "$@"
' "$test_binary" "$@"
