#!/usr/bin/env bash
# Checks that a rig killed hard does not leave the next one a delaying path
# that carries nothing: vde_switch refuses to start over a pid file it finds.
# With a stale pid file, "delay" fails and says why; the next start clears
# the files, and then A reaches the rig's Prosody over TCP through the path.
# Usage: p2prig_delay_check.sh <rig dir> (a rig of its own; stopped at exit).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dir=$1
rig() { "$here/p2prig.sh" "$1" "$dir" "${@:2}"; }
command -v vde_switch >/dev/null && command -v wirefilter >/dev/null ||
  { echo "no vde_switch or wirefilter; skipped"; exit 77; }
trap 'rig stop || true' EXIT
rc=0; rig start || rc=$?
[ "$rc" -eq 0 ] || exit "$rc"

echo 99999 > "$dir/vde-host.pid"
rc=0; out=$(rig delay a 20 2>&1) || rc=$?
[ "$rc" -ne 0 ] || { echo "FAIL: delay over a stale pid file said it worked"; exit 1; }
grep -q "did not start" <<<"$out" || { echo "FAIL: delay's failure not told: $out"; exit 1; }
echo "ok: a stale pid file makes delay fail with: $out"

rig start >/dev/null
[ ! -e "$dir/vde-host.pid" ] || { echo "FAIL: the new start kept the stale pid file"; exit 1; }
rig delay a 20
. "$dir/rig.env"
port=$(sed -n "s/^PROSODY_PORT=//p" "$dir/prosody/prosody.env")
rig exec a python3 - "$RIG_ADDR_SERVERS" "$port" <<'PY'
import socket, sys
socket.create_connection((sys.argv[1], int(sys.argv[2])), timeout=10).close()
print("ok: A reaches Prosody through the delaying path")
PY
