#!/usr/bin/env bash
# Makes throw-away certificates for loopback TLS tests in DIR (never kept in
# the repository): two unrelated CAs, and under the first one a server
# certificate for 127.0.0.1/localhost/::1 and one for another host name;
# under the second CA a server certificate for the loopback names.
#   ca.pem                 the CA that tests trust
#   server.pem/.key        loopback names, signed by ca.pem
#   other-host.pem/.key    "other-host.invalid" only, signed by ca.pem
#   other-ca.pem           a CA that tests do not trust
#   other-ca-server.pem/.key  loopback names, signed by other-ca.pem
# Runs once per DIR: a complete DIR (with its "ready" mark) is left as it is,
# and parallel callers wait on a lock.
set -euo pipefail
dir=${1:?usage: make_test_certs.sh DIR}
mkdir -p "$(dirname "$dir")"
exec 9>"$dir.lock"
flock 9
[ -f "$dir/ready" ] && exit 0

work=$(mktemp -d "$dir.tmp.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:prime256v1 -out "$1" 2>/dev/null; }

make_ca() {  # name subject
  key "$1.key"
  openssl req -x509 -new -key "$1.key" -sha256 -days 30 -subj "/CN=$2" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -out "$1.pem" 2>/dev/null
}

make_server() {  # name ca san
  key "$1.key"
  openssl req -new -key "$1.key" -subj "/CN=$1" -out "$1.csr" 2>/dev/null
  printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\nsubjectAltName=%s\n' "$3" > "$1.ext"
  openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial -sha256 -days 30 \
    -extfile "$1.ext" -out "$1.pem" 2>/dev/null
}

loopback="IP:127.0.0.1,IP:::1,DNS:localhost"
make_ca ca "VyR Test CA"
make_ca other-ca "VyR Other Test CA"
make_server server ca "$loopback"
make_server other-host ca "DNS:other-host.invalid"
make_server other-ca-server other-ca "$loopback"
rm -f ./*.csr ./*.ext ./*.srl ca.key other-ca.key
touch ready
rm -rf "$dir"
mv "$work" "$dir"
trap - EXIT
