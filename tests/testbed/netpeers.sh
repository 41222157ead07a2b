#!/usr/bin/env bash
# Starts or stops the real peers of the socket adapter and TLS tests:
#   netpeers.sh start <dir>   makes <dir>, a test CA with a good and an expired
#                             server certificate, and runs on free loopback
#                             ports: two openssl s_server TLS peers (good and
#                             expired certificate), a TCP echo server, tinyproxy
#                             (CONNECT, Basic proxy authentication) and, when
#                             run as root, dante (SOCKS5, user name and
#                             password through a private PAM service);
#   netpeers.sh stop <dir>    stops them.
# The tests read <dir>/netpeers.env (KEY=VALUE lines). Everything the peers
# write stays in <dir>: dante's PAM service is a file of <dir>/pam.d, which
# only dante sees in place of /etc/pam.d (a private mount namespace), and its
# temporary files go to <dir>/tmp.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"

# dante's PAM service; it lives in $dir/pam.d, never in the system's /etc/pam.d.
pam_service=tovo-testbed-socks

stop_all() {
  for f in "$dir"/*.pid; do
    [ -e "$f" ] && stop_pid "$f"
  done
  rm -f "$dir/danted.pid.own"
}
start_or_stop stop_all "$@"

mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
stop_all
rm -rf "$dir/certs"
"$here/testca.sh" "$dir/certs" localhost
(
  cd "$dir/certs"
  # A certificate of the same CA and names whose validity ended yesterday.
  openssl req -newkey rsa:2048 -nodes -keyout expired.key -out expired.csr \
    -subj "/CN=localhost" 2>/dev/null
  printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\n' > ext.cnf
  openssl x509 -req -in expired.csr -CA ca.pem -CAkey ca.key -CAcreateserial \
    -out expired.pem -days -1 -extfile ext.cnf 2>/dev/null
  chmod 600 expired.key
  rm -f expired.csr ext.cnf
)

started=()
fail() {
  echo "netpeers: $1" >&2
  stop_all
  exit 1
}

# TLS peers: s_server answers each line with the line reversed (-rev).
tls_port=$(free_port)
openssl s_server -accept "127.0.0.1:$tls_port" -cert "$dir/certs/server.pem" \
  -key "$dir/certs/server.key" -rev >"$dir/tls_good.log" 2>&1 </dev/null &
echo $! > "$dir/tls_good.pid"
wait_for_port "$tls_port" 20 || fail "openssl s_server did not start"

tls_expired_port=$(free_port)
openssl s_server -accept "127.0.0.1:$tls_expired_port" -cert "$dir/certs/expired.pem" \
  -key "$dir/certs/expired.key" -rev >"$dir/tls_expired.log" 2>&1 </dev/null &
echo $! > "$dir/tls_expired.pid"
wait_for_port "$tls_expired_port" 20 || fail "openssl s_server (expired) did not start"

echo_port=$(free_port)
python3 "$here/echo_server.py" "$echo_port" >"$dir/echo.log" 2>&1 </dev/null &
echo $! > "$dir/echo.pid"
wait_for_port "$echo_port" 20 || fail "the echo server did not start"

# tinyproxy: CONNECT to any port (no ConnectPort line), Basic authentication.
start_tinyproxy "LogFile \"$dir/tinyproxy.log\"" "LogLevel Info" "MaxClients 50" ||
  fail "tinyproxy did not start; see $dir/tinyproxy.out"

# dante: SOCKS5 with user name and password, checked by pam_userdb against a
# private database. PAM reads its services from /etc/pam.d only, so dante
# runs in a mount namespace of its own in which $dir/pam.d is mounted over
# /etc/pam.d: the system's folder is never written, and nothing is left
# behind if the stop step never runs. That needs root (CAP_SYS_ADMIN).
socks_port=""
socks_user=tovo
socks_pass=$(secret)
can_socks() {
  [ "$(id -u)" -eq 0 ] || { echo "not root"; return 1; }
  command -v danted >/dev/null || { echo "dante missing"; return 1; }
  command -v db_load >/dev/null || { echo "db_load missing"; return 1; }
  command -v unshare >/dev/null || { echo "unshare missing"; return 1; }
  unshare --mount --propagation private true 2>/dev/null ||
    { echo "no mount namespace"; return 1; }
}
if why=$(can_socks); then
  rm -rf "$dir/pam.d" "$dir/tmp" "$dir/socks_users.db"
  mkdir -p "$dir/pam.d" "$dir/tmp"
  chmod 700 "$dir/tmp"
  printf '%s\n%s\n' "$socks_user" "$socks_pass" | db_load -T -t hash "$dir/socks_users.db"
  chmod 600 "$dir/socks_users.db"
  printf 'auth required pam_userdb.so db=%s\naccount required pam_permit.so\n' \
    "$dir/socks_users" > "$dir/pam.d/$pam_service"
  socks_port=$(free_port)
  cat > "$dir/danted.conf" <<CFG
logoutput: $dir/danted.log
internal: 127.0.0.1 port = $socks_port
external: 127.0.0.1
socksmethod: pam.username
user.privileged: root
user.unprivileged: nobody
client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }
socks pass {
  from: 127.0.0.0/8 to: 127.0.0.0/8
  command: connect
  socksmethod: pam.username
  pam.servicename: $pam_service
}
CFG
  # unshare and the shell exec in place, so $! is dante's own process id;
  # mount -n writes no mount table (/run/mount) for the private mount.
  TMPDIR="$dir/tmp" PAM_DIR="$dir/pam.d" unshare --mount --propagation private \
    sh -c 'mount -n --bind "$PAM_DIR" /etc/pam.d && exec "$@"' danted \
    danted -f "$dir/danted.conf" -p "$dir/danted.pid.own" -N 1 \
    >"$dir/danted.out" 2>&1 </dev/null &
  echo $! > "$dir/danted.pid"
  wait_for_port "$socks_port" 20 || fail "dante did not start; see $dir/danted.out"
else
  echo "netpeers: $why: SOCKS5 tests will be skipped" >&2
fi

cat > "$dir/netpeers.env" <<ENV
CA_FILE=$dir/certs/ca.pem
TLS_PORT=$tls_port
TLS_LOG=$dir/tls_good.log
TLS_EXPIRED_PORT=$tls_expired_port
TLS_EXPIRED_LOG=$dir/tls_expired.log
ECHO_PORT=$echo_port
ECHO_LOG=$dir/echo.log
PROXY_PORT=$proxy_port
PROXY_USER=$proxy_user
PROXY_PASS=$proxy_pass
SOCKS_PORT=$socks_port
SOCKS_USER=$socks_user
SOCKS_PASS=$socks_pass
ENV
chmod 600 "$dir/netpeers.env"
echo "netpeers in $dir: tls $tls_port, expired $tls_expired_port, echo $echo_port, proxy $proxy_port, socks ${socks_port:-none}"
