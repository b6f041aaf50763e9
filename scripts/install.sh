#!/usr/bin/env bash
# Installs what the build and the tests need, only when something is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache lld clang clang-format libclang-rt-14-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  qt6-base-dev qt6-webengine-dev qt6-webchannel-dev qt6-webengine-dev-tools
  libboost-dev libcurl4-openssl-dev libsqlite3-dev sqlite3 libssl-dev libsodium-dev
  libtbb-dev libbrotli-dev brotli libhowardhinnant-date-dev libsecret-1-dev libx11-dev libxext-dev zlib1g-dev libicu-dev
  xvfb xauth openbox x11-utils xdotool xclip xsel chromium fonts-inter fonts-noto-color-emoji
  python3 python3-pyftpdlib vsftpd python3-openssl curl openssl nginx wrk
  dbus-daemon gnome-keyring
  rapidjson-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if ! command -v node >/dev/null 2>&1; then missing+=(nodejs); fi
if ! command -v npm >/dev/null 2>&1; then missing+=(npm); fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "[install] installing: ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm ci only when the lock file changed since the last install.
stamp=ui/node_modules/.vyr-lock-stamp
want=$(sha256sum ui/package-lock.json | cut -d' ' -f1)
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
  echo "[install] npm ci in ui/"
  (cd ui && npm ci --no-audit --no-fund --loglevel=error)
  echo "$want" > "$stamp"
fi
