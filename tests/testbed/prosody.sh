#!/usr/bin/env bash
# Starts or stops a private Prosody for the tests:
#   prosody.sh start <dir>   makes <dir>, a test CA and server certificate,
#                            the configuration, the accounts, and runs Prosody
#                            on a free port of $PROSODY_LISTEN (default
#                            127.0.0.1) with STARTTLS required,
#                            and a tinyproxy (Basic proxy authentication)
#                            that tunnels by CONNECT to that port only;
#   prosody.sh stop <dir>    stops the Prosody and tinyproxy started in <dir>;
#   prosody.sh restart <dir> stops the Prosody of <dir> and runs it again as
#                            it was: the same configuration, accounts,
#                            certificate and port (the tinyproxy stays).
# With $PROSODY_RELAY_ENV naming a coturn.env (coturn.sh), the server answers
# the clients' relay queries with that coturn and its credentials; without
# it, with "service-unavailable". With $PROSODY_WRITE_AT_ONCE set, it writes
# each answer as it makes it (see at_once_network). Every call-detail record ("/cdr" iq) the
# server receives is written to <dir>/cdr.log (PROSODY_CDR_LOG), one line
# each: the server's time in ms, the sender's full JID, the stanza.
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
listen=${PROSODY_LISTEN:-127.0.0.1}

stop_prosody() {
  stop_pid "$dir/prosody.pid"
  stop_pid "$dir/tinyproxy.pid"
}
if [ "${1:-}" = restart ]; then
  [ -f "${2:-}/prosody.env" ] || { echo "usage: ${0##*/} restart <dir of a started Prosody>" >&2; exit 2; }
  dir=$(cd "$2" && pwd)
  host=$(sed -n 's/^PROSODY_HOST=//p' "$dir/prosody.env")
  port=$(sed -n 's/^PROSODY_PORT=//p' "$dir/prosody.env")
  stop_pid "$dir/prosody.pid"
  prosody --config "$dir/prosody.cfg.lua" -F >>"$dir/prosody.out" 2>&1 &
  echo $! > "$dir/prosody.pid"
  wait_for_port "$port" 20 "$host" || start_failed prosody stop_prosody "$dir/prosody.out"
  exit 0
fi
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
# With $PROSODY_WRITE_AT_ONCE set, each answer leaves when it is made, in a
# segment of its own (the benchmarks of several queries at once): by
# default the server sends what one read produced only on its next pass,
# so the first of several queries read together waits for the last one's
# answer. Without Nagle, since a second small answer would otherwise wait
# for the client's delayed ack of the first (40 ms).
# A client that drops TCP without TLS's close_notify (after its last
# stanzas, read in one pass with the end of the connection) must then end
# its session as closed: as a TLS error, an answer written to it at once
# made LuaSec retry that write forever at full CPU, and every later sign-in
# hung (prosody_drop_check.py).
at_once_network= at_once_ssl=
if [ -n "${PROSODY_WRITE_AT_ONCE:-}" ]; then
  at_once_network='network_settings = { opportunistic_writes = true; nagle = false }'
  at_once_ssl='  options = { "ignore_unexpected_eof" };'
fi
cat > "$cfg" <<CFG
-- Private Prosody of the test bed; made by tests/testbed/prosody.sh.
pidfile = "$dir/prosody.pid"
data_path = "$dir/data"
run_as_root = true
daemonize = false
interfaces = { "$listen" }
c2s_ports = { $port }
s2s_ports = { }
c2s_direct_tls_ports = { }
legacy_ssl_ports = { }
http_ports = { }
https_ports = { }
admin_socket = "$dir/prosody.sock"
plugin_paths = { "$here/prosody_modules" }
modules_enabled = { "disco"; "roster"; "saslauth"; "tls"; "ping"; "time"; "version"; "private"; "vcard_legacy"; "admin_shell"; "tovo_metacontacts"; "offline"; "announce"; "tovo_jingleinfo"; "tovo_cdr" }
-- The service's meta-contacts feature, as the client names it.
tovo_metacontacts_feature = "http://tovo.zuzedaridevoro.com/xmpp/tovo/metacontacts#0"
-- The relay list of the service's own namespace, and where the relay is.
tovo_jingleinfo_namespace = "http://tovo.zuzedaridevoro.com/xmpp/jingleinfo"
tovo_relay_env = "${PROSODY_RELAY_ENV:-}"
-- A file the tests write to switch how the service's relay list is answered.
tovo_jingleinfo_mode_file = "$dir/jingleinfo.mode"
-- The call-detail records the clients send, one line each.
tovo_cdr_namespace = "http://tovo.zuzedaridevoro.com/xmpp/cdr"
tovo_cdr_log = "$dir/cdr.log"
modules_disabled = { "s2s"; "c2s_timeout" }
-- Lua's generational collector: the incremental one's default pauses
-- stalled one stanza in four for 3-5 ms under the benchmarks' query rate,
-- whichever client sent it.
gc = { mode = "generational" }
$at_once_network
-- The account whose messages to <domain>/announce/online reach everyone.
admins = { "admin@$domain" }
c2s_require_encryption = true
allow_unencrypted_plain_auth = false
authentication = "internal_hashed"
storage = "internal"
ssl = {
$at_once_ssl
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
# carol and dave see each other's presence: each holds the other in a roster
# with subscription "both", written before the server reads it.
carol_pass=$(secret)
dave_pass=$(secret)
ctl register carol "$domain" "$carol_pass"
ctl register dave "$domain" "$dave_pass"
roster_dir="$dir/data/$(echo "$domain" | sed 's/\./%2e/g')/roster"
mkdir -p "$roster_dir"
# A node as Prosody names its storage files: other than letters and digits
# as %xx ("mirla-r1" is "mirla%2dr1").
store_name() {
  local s=$1 out= c i
  for ((i = 0; i < ${#s}; i++)); do
    c=${s:i:1}
    if [[ $c =~ [A-Za-z0-9] ]]; then out+=$c; else out+=$(printf '%%%02x' "'$c"); fi
  done
  printf '%s' "$out"
}
# Writes the roster of $1 from the entries that follow, each
# "<node>|<subscription>|<name>|<group>,<group>...", before the server reads it.
write_roster() {
  local user=$1 entry node sub name groups g
  shift
  {
    printf 'return {\n\t[false] = {\n\t\t["version"] = 1;\n\t};\n'
    for entry in "$@"; do
      IFS='|' read -r node sub name groups <<<"$entry"
      printf '\t["%s@%s"] = {\n\t\t["subscription"] = "%s";\n' "$node" "$domain" "$sub"
      [ -z "$name" ] || printf '\t\t["name"] = "%s";\n' "$name"
      printf '\t\t["groups"] = {'
      IFS=',' read -ra g <<<"$groups"
      for group in "${g[@]}"; do printf ' ["%s"] = true;' "$group"; done
      printf ' };\n\t};\n'
    done
    printf '};\n'
  } > "$roster_dir/$(store_name "$user").dat"
}
write_roster carol "dave|both||"
write_roster dave "carol|both||"
# The policy's buddy tests. alice's roster holds the robot mirla-r1 in its
# device group without a name, three "mirla-" entries that are no accounts
# (groups "Friends", "<>" and "<"), and hana and ivan, who store photos in
# their vCards; the real accounts hold alice back. nora and olaf start
# empty: they ask alice to see her presence.
mirla_r1_pass=$(secret)
hana_pass=$(secret)
ivan_pass=$(secret)
nora_pass=$(secret)
olaf_pass=$(secret)
ctl register mirla-r1 "$domain" "$mirla_r1_pass"
ctl register hana "$domain" "$hana_pass"
ctl register ivan "$domain" "$ivan_pass"
ctl register nora "$domain" "$nora_pass"
ctl register olaf "$domain" "$olaf_pass"
# pia calls alice in the policy's call tests (the buddy tests add and remove
# bob, so he cannot be the caller alice's roster holds).
pia_pass=$(secret)
ctl register pia "$domain" "$pia_pass"
# gus, jon and mia fill alice's roster to the ten contacts of the chat
# windows' tests; they never sign in.
for user in gus jon mia; do ctl register "$user" "$domain" "$(secret)"; done
write_roster alice "mirla-r1|both||<mydevices>" "mirla-x1|both|X One|Friends" \
  "mirla-x2|both||<>" "mirla-x3|both||<" "hana|both|Hana|Friends" "ivan|both|Ivan|" \
  "pia|both|Pia|Friends" "gus|both|Gus|Friends" "jon|both|Jon|" "mia|both|Mia|Friends"
for user in mirla-r1 hana ivan pia gus jon mia; do write_roster "$user" "alice|both||"; done
# The roster benchmark: bench holds 1,000 contacts, each an account that
# holds bench back; bench_peers.py signs the first 200 in.
bench_pass=$(secret)
bench_peer_pass=$(secret)
/usr/bin/python3 "$here/seed_bench.py" "$dir/data" "$domain" "$bench_pass" "$bench_peer_pass" 1000
# The user interface's model tests sign in as una: her roster holds her own
# robot mirla-u1, a robot shared with her (mirla-u2, under "<metacontacts>")
# and vic, a person; vic and the robot hold una back.
una_pass=$(secret)
vic_pass=$(secret)
mirla_u1_pass=$(secret)
mirla_u2_pass=$(secret)
ctl register una "$domain" "$una_pass"
ctl register vic "$domain" "$vic_pass"
ctl register mirla-u1 "$domain" "$mirla_u1_pass"
ctl register mirla-u2 "$domain" "$mirla_u2_pass"
write_roster una "mirla-u1|both||<mydevices>" "mirla-u2|both||<metacontacts>" "vic|both|Vic|Friends"
for user in vic mirla-u1 mirla-u2; do write_roster "$user" "una|both||"; done
# The text chat's tests sign in as tess: her roster holds ugo, a person
# who holds her back, and her own robot mirla-t1 (the robot peer).
tess_pass=$(secret)
ugo_pass=$(secret)
mirla_t1_pass=$(secret)
ctl register tess "$domain" "$tess_pass"
ctl register ugo "$domain" "$ugo_pass"
ctl register mirla-t1 "$domain" "$mirla_t1_pass"
write_roster tess "ugo|both|Ugo|Friends" "mirla-t1|both||<mydevices>"
for user in ugo mirla-t1; do write_roster "$user" "tess|both||"; done
# The desktop shell's tests sign in as wes: his roster holds his own robot
# mirla-w1 (the robot peer), a robot shared with him (mirla-w2), bob in two
# groups (bob does not hold wes back: he stays offline to wes) and yuri, a
# person who holds wes back. xena starts empty: the twenty spare accounts
# spare01 ... spare20 (one password) ask her to see her presence.
wes_pass=$(secret)
yuri_pass=$(secret)
mirla_w1_pass=$(secret)
mirla_w2_pass=$(secret)
xena_pass=$(secret)
spare_pass=$(secret)
ctl register wes "$domain" "$wes_pass"
ctl register yuri "$domain" "$yuri_pass"
ctl register mirla-w1 "$domain" "$mirla_w1_pass"
ctl register mirla-w2 "$domain" "$mirla_w2_pass"
ctl register xena "$domain" "$xena_pass"
write_roster wes "mirla-w1|both||<mydevices>" "mirla-w2|both||<metacontacts>" \
  "bob|both|Bob|Friends,Lab" "yuri|both|Yuri Ames|Friends"
for user in mirla-w1 mirla-w2 yuri; do write_roster "$user" "wes|both||"; done
/usr/bin/python3 -B "$here/seed_spares.py" "$dir/data" "$domain" "$spare_pass" 20
# yana starts empty too: 105 flood accounts flood001 ... flood105 ask her,
# more than the contact-request prompt keeps waiting.
yana_pass=$(secret)
flood_pass=$(secret)
ctl register yana "$domain" "$yana_pass"
/usr/bin/python3 -B "$here/seed_spares.py" "$dir/data" "$domain" "$flood_pass" 105 flood
# zoe keeps the keys of two robots (no accounts: they stay offline) that
# her private storage lists under dan, a person who holds her back; the
# shell's tests write that storage.
zoe_pass=$(secret)
dan_pass=$(secret)
ctl register zoe "$domain" "$zoe_pass"
ctl register dan "$domain" "$dan_pass"
write_roster zoe "mirla-z1|both|Atlas|<mydevices>" "mirla-z2|both|Brio|<mydevices>" \
  "dan|both|Dan Poe|Friends"
write_roster dan "zoe|both||"
# kate and liam chat: each holds the other. admin announces.
kate_pass=$(secret)
liam_pass=$(secret)
admin_pass=$(secret)
ctl register kate "$domain" "$kate_pass"
ctl register liam "$domain" "$liam_pass"
ctl register admin "$domain" "$admin_pass"
write_roster kate "liam|both||"
write_roster liam "kate|both||"
# erin and frank start with empty rosters: the roster tests add each other.
erin_pass=$(secret)
frank_pass=$(secret)
ctl register erin "$domain" "$erin_pass"
ctl register frank "$domain" "$frank_pass"
# quinn has no contacts and no test adds any: the keep-alive test counts
# every chunk his client sends, and a contact's presence would make it ask
# that resource for its features.
quinn_pass=$(secret)
ctl register quinn "$domain" "$quinn_pass"

# drop signs in only to drop its connection (prosody_drop_check.py).
drop_pass=$(secret)
ctl register drop "$domain" "$drop_pass"

# The desktop program signs in as demo (./scripts/run.sh and its tests):
# her roster holds her own robot mirla-d1, whom the robot peer plays, under
# "<mydevices>", and bob; the robot and bob hold demo back, so the demo's
# bob (a peer of ./scripts/run.sh) is online to her.
demo_pass=$(secret)
mirla_d1_pass=$(secret)
ctl register demo "$domain" "$demo_pass"
ctl register mirla-d1 "$domain" "$mirla_d1_pass"
write_roster demo "mirla-d1|both||<mydevices>" "bob|both|Bob|Friends"
for user in mirla-d1 bob; do write_roster "$user" "demo|both||"; done
# yuki's password is not Latin: the sign-in page hands it on as UTF-8.
yuki_pass="Yüki-пароль-$(secret)"
ctl register yuki "$domain" "$yuki_pass"

: > "$dir/prosody.log"
prosody --config "$cfg" -F >"$dir/prosody.out" 2>&1 &
echo $! > "$dir/prosody.pid"
wait_for_port "$port" 20 "$listen" || start_failed prosody stop_prosody "$dir/prosody.out"

: > "$dir/tinyproxy.log"
start_tinyproxy "PidFile \"$dir/tinyproxy.pid\"" "LogFile \"$dir/tinyproxy.log\"" \
  "LogLevel Connect" "MaxClients 40" "ConnectPort $port" ||
  start_failed tinyproxy stop_prosody "$dir/tinyproxy.out"

cat > "$dir/prosody.env" <<ENV
PROSODY_HOST=$listen
PROSODY_PORT=$port
PROSODY_DOMAIN=$domain
PROSODY_WRONG_DOMAIN=$wrong_domain
PROSODY_CA_FILE=$dir/certs/ca.pem
PROSODY_LOG=$dir/prosody.log
PROSODY_JINGLEINFO_MODE_FILE=$dir/jingleinfo.mode
PROSODY_CDR_LOG=$dir/cdr.log
BENCH_PEER_PASSWORD=$bench_peer_pass
BENCH_COUNT=1000
BENCH_ONLINE=200
SPARE_PASSWORD=$spare_pass
FLOOD_PASSWORD=$flood_pass
FLOOD_COUNT=105
SPARE_COUNT=20
WRONG_JID=alice@$wrong_domain
WRONG_PASSWORD=$wrong_pass
PROXY_PORT=$proxy_port
PROXY_USER=$proxy_user
PROXY_PASSWORD=$proxy_pass
PROXY_LOG=$dir/tinyproxy.log
$(account_env "$domain" alice bob carol dave erin frank mirla-r1 hana ivan nora olaf pia una vic mirla-u1 mirla-u2 bench quinn wes yuri mirla-w1 mirla-w2 xena yana zoe dan kate liam admin demo mirla-d1 yuki tess ugo mirla-t1 drop)
ENV
chmod 600 "$dir/prosody.env"
echo "prosody on $listen:$port, tinyproxy on :$proxy_port ($dir)"
