#!/usr/bin/env bash
# Starts or stops a private coturn (STUN and TURN) for the tests:
#   coturn.sh start <dir>   makes <dir> and runs turnserver on a free loopback
#                           port with long-term credentials, no TLS, no CLI;
#   coturn.sh stop <dir>    stops the turnserver started in <dir>.
# The tests read <dir>/coturn.env (KEY=VALUE lines): host, port, realm, and
# the TURN user with its password.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"

realm=tovo.test

stop_coturn() {
  stop_pid "$dir/coturn.pid"
}
start_or_stop stop_coturn "$@"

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
  --listening-ip=127.0.0.1 --relay-ip=127.0.0.1 --listening-port="$port" \
  --min-port=$((port % 1000 * 20 + 40000)) --max-port=$((port % 1000 * 20 + 40019)) \
  --lt-cred-mech --realm="$realm" --user="$user:$pass" --userdb="$dir/turndb" \
  --no-tls --no-dtls --no-cli --allow-loopback-peers \
  --pidfile="$dir/turnserver.pid" --log-file="$dir/coturn.log" --simple-log \
  >"$dir/coturn.out" 2>&1 &
echo $! > "$dir/coturn.pid"
wait_for_port "$port" 20 || start_failed turnserver stop_coturn "$dir/coturn.out" "$dir"/coturn*.log

cat > "$dir/coturn.env" <<ENV
COTURN_HOST=127.0.0.1
COTURN_PORT=$port
COTURN_REALM=$realm
COTURN_USER=$user
COTURN_PASSWORD=$pass
ENV
chmod 600 "$dir/coturn.env"
