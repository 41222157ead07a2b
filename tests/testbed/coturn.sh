#!/usr/bin/env bash
# Starts or stops a private coturn (STUN and TURN) for the tests:
#   coturn.sh start <dir> [turnserver options...]
#                           makes <dir> and runs turnserver on a free port of
#                           $COTURN_LISTEN (default 127.0.0.1, which is also
#                           its relay address) with long-term credentials, no TLS, no CLI,
#                           and the options given (--max-allocate-lifetime=90);
#   coturn.sh stop <dir>    stops the turnserver started in <dir>.
# The tests read <dir>/coturn.env (KEY=VALUE lines): host, port, realm, the
# TURN user with its password, and the server's log file.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"

realm=tovo.test
listen=${COTURN_LISTEN:-127.0.0.1}

stop_coturn() {
  stop_pid "$dir/coturn.pid"
}
start_or_stop stop_coturn "$@"
shift 2
extra=("$@")

if ! command -v turnserver >/dev/null; then
  echo "turnserver is missing: run scripts/install-deps.sh" >&2
  exit 1
fi

mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
stop_coturn
rm -f "$dir/turndb" "$dir/coturn.log" "$dir/coturn.env"

port=$(free_port)
user=tovo
pass=$(secret)

# -n: no configuration file; everything is on the command line. The relay
# ports come from a range of their own so that parallel runs do not collide.
turnserver -n \
  --listening-ip="$listen" --relay-ip="$listen" --listening-port="$port" \
  --min-port=$((port % 1000 * 20 + 40000)) --max-port=$((port % 1000 * 20 + 40019)) \
  --lt-cred-mech --realm="$realm" --user="$user:$pass" --userdb="$dir/turndb" \
  --no-tls --no-dtls --no-cli --allow-loopback-peers \
  --pidfile="$dir/turnserver.pid" --log-file="$dir/coturn.log" --simple-log \
  ${extra[@]+"${extra[@]}"} \
  >"$dir/coturn.out" 2>&1 &
echo $! > "$dir/coturn.pid"
wait_for_port "$port" 20 "$listen" || start_failed turnserver stop_coturn "$dir/coturn.out" "$dir"/coturn*.log

cat > "$dir/coturn.env" <<ENV
COTURN_HOST=$listen
COTURN_PORT=$port
COTURN_REALM=$realm
COTURN_USER=$user
COTURN_PASSWORD=$pass
COTURN_LOG=$dir/coturn.log
ENV
chmod 600 "$dir/coturn.env"
