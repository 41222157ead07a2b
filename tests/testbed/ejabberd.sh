#!/usr/bin/env bash
# Starts or stops a private ejabberd for the tests, the second real XMPP
# server beside Prosody:
#   ejabberd.sh start <dir>   makes <dir>, a test CA and server certificate,
#                             the configuration, a private spool, and runs
#                             ejabberd on a free loopback port with STARTTLS
#                             required; the accounts are made through its
#                             HTTP API, which listens on loopback only;
#   ejabberd.sh stop <dir>    stops the ejabberd started in <dir>.
# The Erlang node runs without distribution, so it needs no epmd, no cookie
# and no node name shared with other runs on the machine.
# The tests read <dir>/ejabberd.env, with the same keys as prosody.env (the
# XMPP keys start with EJABBERD_ instead of PROSODY_).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"

domain=tovo.test
wrong_domain=wrong.test

stop_ejabberd() {
  stop_pid "$dir/ejabberd.pid"
}
start_or_stop stop_ejabberd "$@"

# Debian installs ejabberd's Erlang applications under the architecture's
# library folder; that folder is the node's ERL_LIBS.
ejabberd_app=$(ls -d /usr/lib/*/ejabberd-[0-9]* 2>/dev/null | head -1)
if ! command -v erl >/dev/null || [ -z "$ejabberd_app" ]; then
  echo "ejabberd is missing: run scripts/install-deps.sh" >&2
  exit 1
fi
erl_libs=$(dirname "$ejabberd_app")

mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
stop_ejabberd
rm -rf "$dir/spool" "$dir/certs" "$dir/logs" "$dir/home"
mkdir -p "$dir/spool" "$dir/certs" "$dir/logs" "$dir/home"
# The server's log and output hold the accounts' passwords of the API calls.
chmod 700 "$dir/spool" "$dir/home" "$dir/logs"
"$here/testca.sh" "$dir/certs" "$domain"

port=$(free_port)
api_port=$(free_port)
cfg=$dir/ejabberd.yml
cat > "$cfg" <<CFG
# Private ejabberd of the test bed; made by tests/testbed/ejabberd.sh.
hosts:
  - "$domain"
  - "$wrong_domain"
loglevel: info
log_rotate_count: 0
certfiles:
  - "$dir/certs/server.pem"
  - "$dir/certs/server.key"
ca_file: "$dir/certs/ca.pem"
listen:
  -
    port: $port
    ip: "127.0.0.1"
    module: ejabberd_c2s
    starttls_required: true
    access: c2s
  -
    port: $api_port
    ip: "127.0.0.1"
    module: ejabberd_http
    request_handlers:
      /api: mod_http_api
auth_method: internal
auth_password_format: scram
acl:
  loopback:
    ip:
      - 127.0.0.0/8
  # The account whose messages to <domain>/announce/online reach everyone.
  admin:
    user:
      - "admin@$domain"
access_rules:
  c2s:
    allow: all
  local:
    allow: all
  announce:
    allow: admin
api_permissions:
  "accounts from the test bed":
    from:
      - mod_http_api
    who:
      acl: loopback
    what:
      - register
      - registered_users
      - add_rosteritem
      - send_stanza
modules:
  mod_disco: {}
  mod_roster: {}
  mod_ping: {}
  mod_version: {}
  mod_private: {}
  mod_vcard: {}
  mod_http_api: {}
  mod_admin_extra: {}
  mod_offline: {}
  mod_adhoc: {}
  mod_announce:
    access: announce
CFG

# The node runs as nonode@nohost: no -sname, so no epmd. HOME keeps Erlang's
# own files (a cookie, a shell history) in the private folder.
(
  cd "$dir/home"
  umask 077
  export HOME=$dir/home
  export ERL_LIBS=$erl_libs
  export EJABBERD_CONFIG_PATH=$cfg
  export EJABBERD_LOG_PATH=$dir/logs/ejabberd.log
  export ERL_CRASH_DUMP=$dir/logs/erl_crash.dump
  exec erl -noinput -noshell +K true \
    -mnesia dir "\"$dir/spool\"" -ejabberd log_rotate_count 0 -s ejabberd \
    >"$dir/ejabberd.out" 2>&1 </dev/null
) &
echo $! > "$dir/ejabberd.pid"
wait_for_port "$port" 60 && wait_for_port "$api_port" 20 ||
  start_failed ejabberd stop_ejabberd "$dir/ejabberd.out" "$dir/logs/ejabberd.log"

# Calls command $1 of the HTTP API with the arguments $2, $3 ... given as
# name=value; the server's refusal is printed and the start fails. Under load
# the first call waits for the node's tables, hence the long time-out.
api() {
  python3 - "$api_port" "$@" <<'PY' || start_failed ejabberd stop_ejabberd "$dir/logs/ejabberd.log"
import json, sys, urllib.error, urllib.request
port, command = sys.argv[1:3]
args = dict(a.split("=", 1) for a in sys.argv[3:])
req = urllib.request.Request("http://127.0.0.1:%s/api/%s" % (port, command),
                             json.dumps(args).encode(), {"Content-Type": "application/json"})
try:
    urllib.request.urlopen(req, timeout=90).read()
except urllib.error.HTTPError as e:
    sys.exit("%s %s: %s" % (command, sys.argv[3], e.read().decode(errors="replace")))
PY
}
# Makes the account $1@$2 with password $3.
register() { api register "user=$1" "host=$2" "password=$3"; }
# $1 holds $2 in a roster with subscription "both", named $3 (the node when
# not given) in group $4 (none when not given).
befriend() {
  api add_rosteritem "localuser=$1" "localhost=$domain" "user=$2" "host=$domain" \
    "nick=${3:-$2}" "group=${4:-}" "subs=both"
}
alice_pass=$(secret)
bob_pass=$(secret)
wrong_pass=$(secret)
register alice "$domain" "$alice_pass"
register bob "$domain" "$bob_pass"
# carol is a stranger to alice and bob: the tests send her requests that
# must be refused. carol and dave see each other's presence: the session
# tests sign carol in and watch her from dave.
carol_pass=$(secret)
dave_pass=$(secret)
register carol "$domain" "$carol_pass"
register dave "$domain" "$dave_pass"
befriend carol dave
befriend dave carol
register alice "$wrong_domain" "$wrong_pass"
# erin and frank start with empty rosters: the roster tests add each other.
erin_pass=$(secret)
frank_pass=$(secret)
register erin "$domain" "$erin_pass"
register frank "$domain" "$frank_pass"
# The desktop program's sign-in against this server: demo holds bob.
demo_pass=$(secret)
register demo "$domain" "$demo_pass"
api add_rosteritem "localuser=demo" "localhost=$domain" "user=bob" "host=$domain" "nick=Bob" \
  "group=Friends" "subs=both"
# kate and liam chat: each holds the other in a roster with subscription
# "both", written through the same API. admin announces.
kate_pass=$(secret)
liam_pass=$(secret)
register kate "$domain" "$kate_pass"
register liam "$domain" "$liam_pass"
befriend kate liam
befriend liam kate
admin_pass=$(secret)
register admin "$domain" "$admin_pass"
# The desktop shell's rename test signs in as wes; it puts bob into his
# roster itself (the API names one group per item, the test wants two).
wes_pass=$(secret)
register wes "$domain" "$wes_pass"
# The policy's call tests: alice's roster holds her robot mirla-r1 in its
# device group and pia, who calls her; both hold alice back.
mirla_r1_pass=$(secret)
pia_pass=$(secret)
register mirla-r1 "$domain" "$mirla_r1_pass"
register pia "$domain" "$pia_pass"
befriend alice mirla-r1 "" "<mydevices>"
befriend alice pia Pia Friends
befriend mirla-r1 alice
befriend pia alice
# The user interface's call tests: hana, a person of alice's roster, holds
# her back. Its model tests sign in as una: her roster holds her own robot
# mirla-u1, a robot shared with her (mirla-u2, under "<metacontacts>") and
# vic, a person; vic and the robots hold una back.
hana_pass=$(secret)
register hana "$domain" "$hana_pass"
befriend alice hana Hana Friends
befriend hana alice
# Seven more persons, who never sign in, fill alice's roster to the ten
# contacts of the chat windows' tests.
for user in gus jon mia ned oona rex tia; do
  register "$user" "$domain" "$(secret)"
  befriend alice "$user" "${user^}" Friends
  befriend "$user" alice
done
una_pass=$(secret)
vic_pass=$(secret)
mirla_u1_pass=$(secret)
mirla_u2_pass=$(secret)
register una "$domain" "$una_pass"
register vic "$domain" "$vic_pass"
register mirla-u1 "$domain" "$mirla_u1_pass"
register mirla-u2 "$domain" "$mirla_u2_pass"
befriend una mirla-u1 "" "<mydevices>"
befriend una mirla-u2 "" "<metacontacts>"
befriend una vic Vic Friends
for user in vic mirla-u1 mirla-u2; do befriend "$user" una; done
# quinn has no contacts and no test adds any: the keep-alive test counts
# every chunk his client sends.
quinn_pass=$(secret)
register quinn "$domain" "$quinn_pass"
# The text chat's tests sign in as tess: her roster holds ugo, a person
# who holds her back, and her own robot mirla-t1 (the robot peer).
tess_pass=$(secret)
ugo_pass=$(secret)
mirla_t1_pass=$(secret)
register tess "$domain" "$tess_pass"
register ugo "$domain" "$ugo_pass"
register mirla-t1 "$domain" "$mirla_t1_pass"
befriend tess ugo Ugo Friends
befriend tess mirla-t1 "" "<mydevices>"
for user in ugo mirla-t1; do befriend "$user" tess; done

cat > "$dir/ejabberd.env" <<ENV
EJABBERD_HOST=127.0.0.1
EJABBERD_PORT=$port
EJABBERD_DOMAIN=$domain
EJABBERD_WRONG_DOMAIN=$wrong_domain
EJABBERD_CA_FILE=$dir/certs/ca.pem
EJABBERD_LOG=$dir/logs/ejabberd.log
EJABBERD_API_PORT=$api_port
WRONG_JID=alice@$wrong_domain
WRONG_PASSWORD=$wrong_pass
$(account_env "$domain" demo alice bob carol dave erin frank kate liam admin wes mirla-r1 pia hana una vic mirla-u1 mirla-u2 quinn tess ugo mirla-t1)
ENV
chmod 600 "$dir/ejabberd.env"
echo "ejabberd on 127.0.0.1:$port ($dir)"
