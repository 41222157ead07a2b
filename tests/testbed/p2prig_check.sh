#!/usr/bin/env bash
# Checks the rig's switches: with no rule A reaches B over UDP and TCP; "block
# udp" stops UDP between them and leaves TCP and the servers' bridge alone;
# "block direct" stops TCP too; "unblock" brings everything back; a second
# network on A reaches the servers. Usage: p2prig_check.sh <rig dir>.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dir=$1
rig() { "$here/p2prig.sh" "$1" "$dir" "${@:2}"; }
[ -f "$dir/rig.env" ] || { echo "no rig; skipped"; exit 77; }
. "$dir/rig.env"

# An echo server in B on both protocols, for as long as this script runs.
# The script execs ip, which execs python, so $! is the server itself; its
# output goes nowhere, so that nothing waits on it once the check ends.
"$here/p2prig.sh" exec "$dir" b python3 - "$RIG_ADDR_B" >/dev/null 2>&1 <<'PY' &
import socket, sys, threading
addr = sys.argv[1]
u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); u.bind((addr, 7000))
t = socket.socket(); t.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
t.bind((addr, 7000)); t.listen(8)
def udp():
    while True:
        data, peer = u.recvfrom(2048); u.sendto(data, peer)
threading.Thread(target=udp, daemon=True).start()
while True:
    c, _ = t.accept(); c.sendall(c.recv(2048)); c.close()
PY
echo_pid=$!
trap 'kill $echo_pid 2>/dev/null || true' EXIT

# Prints "udp" and/or "tcp" for what reaches $1:$2 from A (bound to $3).
reach() {
  rig exec a python3 - "$1" "$2" "$3" <<'PY'
import os, socket, sys
host, port, src = sys.argv[1], int(sys.argv[2]), sys.argv[3]
# A STUN binding request: the echo server sends it back, coturn answers it.
ping = b"\x00\x01\x00\x00\x21\x12\xa4\x42" + os.urandom(12)
ok = []
u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); u.bind((src, 0)); u.settimeout(0.5)
for _ in range(4):
    try:
        u.sendto(ping, (host, port)); u.recvfrom(64); ok.append("udp"); break
    except OSError:
        pass
try:
    t = socket.create_connection((host, port), 1.5, (src, 0)); t.sendall(ping)
    if t.recv(64): ok.append("tcp")
except OSError:
    pass
print(" ".join(ok) or "none")
PY
}

expect() {
  local what=$1 got
  got=$(reach "${@:2}")
  if [ "$got" != "$what" ]; then
    echo "FAILED: expected '$what' to ${2}:${3}, got '$got'" >&2
    exit 1
  fi
  echo "ok: $what to ${2}:${3}"
}

# Wait for the echo server.
for _ in $(seq 1 50); do
  [ "$(reach "$RIG_ADDR_B" 7000 "$RIG_ADDR_A")" = "udp tcp" ] && break
  sleep 0.1
done
. "$RIG_COTURN_ENV"
expect "udp tcp" "$RIG_ADDR_B" 7000 "$RIG_ADDR_A"
rig block udp
expect "tcp" "$RIG_ADDR_B" 7000 "$RIG_ADDR_A"
# coturn answers on both protocols whatever happens between A and B.
expect "udp tcp" "$COTURN_HOST" "$COTURN_PORT" "$RIG_ADDR_A"
rig block direct
expect "none" "$RIG_ADDR_B" 7000 "$RIG_ADDR_A"
rig unblock
expect "udp tcp" "$RIG_ADDR_B" 7000 "$RIG_ADDR_A"
rig add-network a
expect "udp tcp" "$COTURN_HOST" "$COTURN_PORT" "$RIG_ADDR_A2"
expect "udp tcp" "$RIG_ADDR_B" 7000 "$RIG_ADDR_A2"
rig block udp
expect "tcp" "$RIG_ADDR_B" 7000 "$RIG_ADDR_A2"
rig unblock
rig del-network a
echo "the rig's switches work"
