#!/usr/bin/env bash
# Throughput of the devserver's game-file serving against nginx serving the
# same folder with the same certificate, in the same run: 500 concurrent
# HTTPS keep-alive connections for DURATION seconds each (wrk), loopback only.
# Prints requests/s, MB/s and errors of both, and the devserver's throughput
# as a ratio to nginx's (the target is at least 0.5x). Fails on any error.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=${BUILD_DIR:-build}
DURATION=${DURATION:-20}
CONNECTIONS=${CONNECTIONS:-500}
# The same number of cores for both servers; wrk gets its own.
SERVER_THREADS=${SERVER_THREADS:-4}
CLIENT_THREADS=${CLIENT_THREADS:-4}

for tool in wrk nginx openssl; do
  command -v "$tool" >/dev/null || { echo "devserver bench: $tool is missing (scripts/install.sh)"; exit 1; }
done
devserver="$BUILD_DIR/devserver/vyr-devserver"
[ -x "$devserver" ] || { echo "devserver bench: $devserver is not built"; exit 1; }
certs="$(realpath -m "$BUILD_DIR/test-certs")"
bash tests/support/make_test_certs.sh "$certs"

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  # KEEP_WORK=1 leaves the work folder (servers' logs, wrk output) for a look.
  if [ -n "${KEEP_WORK:-}" ]; then echo "work folder: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

# A game folder: 40 files of 16 KiB to 1 MiB (about 13 MB).
mkdir -p "$work/game/Data"
: > "$work/list"
n=0
for size in 16384 65536 262144 1048576; do
  for k in $(seq 10); do
    n=$((n + 1))
    f="Data/file-$n-$size.MPQ"
    head -c "$size" /dev/urandom > "$work/game/$f"
    echo "$f" >> "$work/list"
  done
done

# The devserver.
"$devserver" --port 0 --port-file "$work/ds.port" --threads "$SERVER_THREADS" \
  --cert "$certs/server.pem" --key "$certs/server.key" --build-dir "$work/game" \
  >"$work/ds.log" 2>&1 &
pids+=($!)

# nginx with the same certificate, as a plain foreground program.
nginx_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$work/nginx/tmp"
cat > "$work/nginx/nginx.conf" <<CONF
daemon off;
worker_processes $SERVER_THREADS;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
$( [ "$(id -u)" -eq 0 ] && echo "user root;" )
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  keepalive_requests 1000000;
  client_body_temp_path $work/nginx/tmp;
  proxy_temp_path $work/nginx/tmp;
  fastcgi_temp_path $work/nginx/tmp;
  uwsgi_temp_path $work/nginx/tmp;
  scgi_temp_path $work/nginx/tmp;
  server {
    listen 127.0.0.1:$nginx_port ssl;
    ssl_certificate $certs/server.pem;
    ssl_certificate_key $certs/server.key;
    location /files/ { alias $work/game/; }
  }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" >"$work/nginx/out.log" 2>&1 &
pids+=($!)

for _ in $(seq 200); do [ -s "$work/ds.port" ] && break; sleep 0.05; done
ds_port=$(cat "$work/ds.port")
for url in "https://127.0.0.1:$ds_port/files/$(head -n1 "$work/list")" \
           "https://127.0.0.1:$nginx_port/files/$(head -n1 "$work/list")"; do
  for _ in $(seq 100); do
    curl -sf --cacert "$certs/ca.pem" -o /dev/null "$url" && break
    sleep 0.1
  done
  curl -sf --cacert "$certs/ca.pem" -o /dev/null "$url" || { echo "devserver bench: $url does not answer"; exit 1; }
done
ulimit -n 65536 2>/dev/null || true

# One wrk run against one server; appends "requests MB seconds errors" to $3.
measure() {
  local base=$1 out=$2 sums=$3 secs=$4
  timeout $((secs + 60)) wrk -t "$CLIENT_THREADS" -c "$CONNECTIONS" -d "${secs}s" --timeout 10s \
    -s bench/devserver/files.lua "$base" -- /files/ "$work/list" > "$out"
  local errors=0
  if grep -q "Socket errors" "$out"; then
    errors=$(grep "Socket errors" "$out" | grep -o '[0-9]\+' | awk '{s += $1} END {print s}')
  fi
  if grep -q "Non-2xx" "$out"; then
    errors=$((errors + $(awk '/Non-2xx/ {print $NF}' "$out")))
  fi
  # "  12345 requests in 5.01s, 1.23GB read"
  awk -v e="$errors" '/ requests in / {
      n = $1; t = $4; sub(/s,$/, "", t); v = $5; mb = v + 0
      if (v ~ /GB/) mb *= 1024; else if (v ~ /KB/) mb /= 1024; else if (v ~ /TB/) mb *= 1048576
      else if (v !~ /MB/) mb /= 1048576
      print n, mb, t, e }' "$out" >> "$sums"
  cat "$out" >> "$out.all"
}

# The machine is shared, so the two servers take turns in short rounds (each
# gets DURATION seconds in all) and meet the same background load.
ROUNDS=${ROUNDS:-4}
per=$(( (DURATION + ROUNDS - 1) / ROUNDS ))
for r in $(seq "$ROUNDS"); do
  if [ $((r % 2)) -eq 1 ]; then order="ds ng"; else order="ng ds"; fi
  for who in $order; do
    if [ "$who" = ds ]; then
      measure "https://127.0.0.1:$ds_port" "$work/ds.wrk" "$work/ds.sums" "$per"
    else
      measure "https://127.0.0.1:$nginx_port" "$work/ng.wrk" "$work/ng.sums" "$per"
    fi
  done
done
total() { awk '{n += $1; mb += $2; t += $3; e += $4} END {printf "%.1f %.1f %d\n", n / t, mb / t, e}' "$1"; }
read -r ds_rps ds_mbps ds_err < <(total "$work/ds.sums")
read -r ng_rps ng_mbps ng_err < <(total "$work/ng.sums")

printf '%-12s %12s %10s %8s\n' server requests/s MB/s errors
printf '%-12s %12s %10s %8s\n' devserver "$ds_rps" "$ds_mbps" "$ds_err"
printf '%-12s %12s %10s %8s\n' nginx "$ng_rps" "$ng_mbps" "$ng_err"
ratio=$(python3 -c "print(f'{$ds_mbps / $ng_mbps:.2f}')")
echo "devserver/nginx throughput: ${ratio}x (target >= 0.5x; $CONNECTIONS HTTPS connections, $((per * ROUNDS))s each in $ROUNDS turns, $SERVER_THREADS server threads)"
if [ "$ds_err" != 0 ] || [ "$ng_err" != 0 ]; then
  echo "devserver bench: errors during the run"; cat "$work/ds.wrk.all" "$work/ng.wrk.all"; exit 1
fi
