#!/usr/bin/env bash
# Makes, once, the demo that scripts/run.sh serves from the devserver:
#   DIR/game-build/   a stand-in game build: Brimvale-VyR.exe (a script that
#                     writes how it was started to launch-record.txt in its
#                     working folder, or to $VYR_DEMO_GAME_RECORD, and stays up
#                     $VYR_DEMO_GAME_SECONDS seconds, 5 by default) and data files
#   DIR/accounts.json the demo account, its password kept as a hash only
#   DIR/account.txt   the demo account's user name and password (owner only)
# An existing complete DIR is left as it is.
set -euo pipefail
dir=${1:?usage: make_demo.sh DIR DEVSERVER}
devserver=${2:?usage: make_demo.sh DIR DEVSERVER}
[ -f "$dir/ready" ] && exit 0

rm -rf "$dir.tmp"
mkdir -p "$dir.tmp/game-build/Data/enUS" "$dir.tmp/game-build/Interface"
build="$dir.tmp/game-build"

cat > "$build/Brimvale-VyR.exe" <<'GAME'
#!/bin/sh
# Stand-in for the game client of the demo build.
record=${VYR_DEMO_GAME_RECORD:-$PWD/launch-record.txt}
{
  printf 'cwd=%s\n' "$PWD"
  for a in "$@"; do printf 'arg=%s\n' "$a"; done
} > "$record"
sleep "${VYR_DEMO_GAME_SECONDS:-5}"
GAME
chmod +x "$build/Brimvale-VyR.exe"

# Data files of a few sizes, so downloads show progress.
head -c 24000000 /dev/urandom > "$build/Data/common.MPQ"
head -c 8000000 /dev/urandom > "$build/Data/expansion.MPQ"
head -c 3000000 /dev/urandom > "$build/Data/patch.MPQ"
head -c 2000000 /dev/urandom > "$build/Data/enUS/locale-enUS.MPQ"
head -c 500000 /dev/urandom > "$build/Data/enUS/patch-enUS.MPQ"
printf 'SET locale "enUS"\nSET realmlist "127.0.0.1"\n' > "$build/Data/enUS/realmlist.wtf"
printf 'Demo build served by the local devserver.\n' > "$build/Interface/readme.txt"

# A fresh random password for this demo folder; only its hash goes to the server.
password=$(head -c 12 /dev/urandom | base64 | tr -d '/+=' | head -c 12)
hash=$(printf '%s\n' "$password" | "$devserver" --hash-password)
printf '[{"username":"demo","email":"demo@brimvale.test","battle_tag":"Demo#1001","password_hash":"%s"}]\n' \
  "$hash" > "$dir.tmp/accounts.json"
(umask 077 && printf 'user name: demo\npassword:  %s\n' "$password" > "$dir.tmp/account.txt")

touch "$dir.tmp/ready"
rm -rf "$dir"
mv "$dir.tmp" "$dir"
