#!/usr/bin/env bash
# Starts or stops a private coturn (STUN and TURN) for the tests:
#   coturn.sh start <dir> [turnserver options...]
#                           makes <dir> and runs turnserver on a free port of
#                           $COTURN_LISTEN (default 127.0.0.1, which is also
#                           its relay address; "host" for the host's first
#                           global IPv4 address, or 127.0.0.1 without one)
#                           with long-term credentials, no TLS, no CLI, and
#                           the options given (--max-allocate-lifetime=90);
#                           a first option --same-account-as=<other dir> gives
#                           it the user and password of the coturn started in
#                           <other dir> (a pair a client fails over between),
#                           whose file its own names (COTURN_FIRST_ENV);
#   coturn.sh stop <dir>    stops the turnserver started in <dir>.
# The tests read <dir>/coturn.env (KEY=VALUE lines): host, port, realm, the
# TURN user with its password, and the server's log file.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"

realm=tovo.test
listen=${COTURN_LISTEN:-127.0.0.1}
# "host": the host's first global IPv4 address, for a relay whose candidates
# must cross a server that refuses loopback ones.
if [ "$listen" = host ]; then
  listen=$(ip -4 -o addr show scope global | awk '{ split($4, a, "/"); print a[1]; exit }')
  listen=${listen:-127.0.0.1}
fi

stop_coturn() {
  stop_pid "$dir/coturn.pid"
}
start_or_stop stop_coturn "$@"
shift 2
same_as=
if [[ ${1:-} == --same-account-as=* ]]; then
  same_as=${1#--same-account-as=}
  shift
fi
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
# A user name of its own per start, like the password: a test can tell
# that neither reaches a log.
user=relay-$(secret | tr 'A-Z' 'a-z' | head -c 8)
pass=$(secret)
# coturn takes no magic cookie; the test bed's servers hand this one out
# with the relay's credentials, so a test can tell that it reaches no log.
cookie=$(secret)
if [[ -n $same_as ]]; then
  user=$(sed -n 's/^COTURN_USER=//p' "$same_as/coturn.env")
  pass=$(sed -n 's/^COTURN_PASSWORD=//p' "$same_as/coturn.env")
  [[ -n $user && -n $pass ]] || { echo "no coturn account in $same_as" >&2; exit 1; }
fi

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
COTURN_MAGIC_COOKIE=$cookie
COTURN_LOG=$dir/coturn.log
ENV
if [[ -n $same_as ]]; then
  echo "COTURN_FIRST_ENV=$same_as/coturn.env" >> "$dir/coturn.env"
fi
chmod 600 "$dir/coturn.env"
