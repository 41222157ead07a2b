#!/usr/bin/env bash
# Makes a test CA and a server certificate signed by it, in folder $1, for the
# names given after it (DNS names; 127.0.0.1 is always added as an IP name).
# Output: $1/ca.pem, $1/ca.key, $1/server.pem, $1/server.key.
set -euo pipefail
dir=$1
shift
mkdir -p "$dir"
cd "$dir"
[ -f server.pem ] && exit 0
san="IP:127.0.0.1"
cn=${1:-localhost}
for name in "$@" localhost; do san="$san,DNS:$name"; done
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 \
  -subj "/CN=Tovo Test CA" -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr \
  -subj "/CN=$cn" 2>/dev/null
printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$san" > ext.cnf
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial \
  -out server.pem -days 2 -extfile ext.cnf 2>/dev/null
chmod 600 ca.key server.key
rm -f server.csr ext.cnf
