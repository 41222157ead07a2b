#!/usr/bin/env bash
# Starts or stops a private Prosody for the tests:
#   prosody.sh start <dir>   makes <dir>, a test CA and server certificate,
#                            the configuration, the accounts, and runs Prosody
#                            on a free loopback port with STARTTLS required,
#                            and a tinyproxy (Basic proxy authentication)
#                            that tunnels by CONNECT to that port only;
#   prosody.sh stop <dir>    stops the Prosody and tinyproxy started in <dir>.
# The tests read <dir>/prosody.env (KEY=VALUE lines): the port, the domains,
# the CA file the client trusts, the accounts with their passwords, and the
# proxy's port and account.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"

# The service domain of the accounts, and a second host that Prosody serves
# with the same certificate, which does not name it: a client that checks
# the certificate must refuse it.
domain=tovo.test
wrong_domain=wrong.test

stop_prosody() {
  stop_pid "$dir/prosody.pid"
  stop_pid "$dir/tinyproxy.pid"
}
start_or_stop stop_prosody "$@"

mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
stop_prosody
rm -rf "$dir/data" "$dir/certs"
mkdir -p "$dir/data" "$dir/certs"
chmod 700 "$dir/data"
"$here/testca.sh" "$dir/certs" "$domain"

port=$(free_port)
cfg=$dir/prosody.cfg.lua
cat > "$cfg" <<CFG
-- Private Prosody of the test bed; made by tests/testbed/prosody.sh.
pidfile = "$dir/prosody.pid"
data_path = "$dir/data"
run_as_root = true
daemonize = false
interfaces = { "127.0.0.1" }
c2s_ports = { $port }
s2s_ports = { }
c2s_direct_tls_ports = { }
legacy_ssl_ports = { }
http_ports = { }
https_ports = { }
admin_socket = "$dir/prosody.sock"
modules_enabled = { "disco"; "roster"; "saslauth"; "tls"; "ping"; "time"; "version"; "private"; "vcard_legacy"; "admin_shell" }
modules_disabled = { "s2s"; "offline"; "c2s_timeout" }
c2s_require_encryption = true
allow_unencrypted_plain_auth = false
authentication = "internal_hashed"
storage = "internal"
ssl = {
  key = "$dir/certs/server.key";
  certificate = "$dir/certs/server.pem";
}
log = {
  debug = "$dir/prosody.log";
  error = "$dir/prosody.err";
}
VirtualHost "$domain"
VirtualHost "$wrong_domain"
CFG

ctl() { prosodyctl --config "$cfg" "$@" >/dev/null 2>>"$dir/prosodyctl.err"; }
alice_pass=$(secret)
bob_pass=$(secret)
wrong_pass=$(secret)
ctl register alice "$domain" "$alice_pass"
ctl register bob "$domain" "$bob_pass"
ctl register alice "$wrong_domain" "$wrong_pass"

: > "$dir/prosody.log"
prosody --config "$cfg" -F >"$dir/prosody.out" 2>&1 &
echo $! > "$dir/prosody.pid"
wait_for_port "$port" 20 || start_failed prosody stop_prosody "$dir/prosody.out"

: > "$dir/tinyproxy.log"
start_tinyproxy "PidFile \"$dir/tinyproxy.pid\"" "LogFile \"$dir/tinyproxy.log\"" \
  "LogLevel Connect" "MaxClients 40" "ConnectPort $port" ||
  start_failed tinyproxy stop_prosody "$dir/tinyproxy.out"

cat > "$dir/prosody.env" <<ENV
PROSODY_HOST=127.0.0.1
PROSODY_PORT=$port
PROSODY_DOMAIN=$domain
PROSODY_WRONG_DOMAIN=$wrong_domain
PROSODY_CA_FILE=$dir/certs/ca.pem
PROSODY_LOG=$dir/prosody.log
ALICE_JID=alice@$domain
ALICE_PASSWORD=$alice_pass
BOB_JID=bob@$domain
BOB_PASSWORD=$bob_pass
WRONG_JID=alice@$wrong_domain
WRONG_PASSWORD=$wrong_pass
PROXY_PORT=$proxy_port
PROXY_USER=$proxy_user
PROXY_PASSWORD=$proxy_pass
PROXY_LOG=$dir/tinyproxy.log
ENV
chmod 600 "$dir/prosody.env"
echo "prosody on 127.0.0.1:$port, tinyproxy on :$proxy_port ($dir)"
