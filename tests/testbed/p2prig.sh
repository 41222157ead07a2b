#!/usr/bin/env bash
# The two-host rig of the peer-to-peer tests: network namespaces A and B, each
# joined by a veth pair to a router namespace R that forwards between them
# and to a bridge; the servers' namespace S sits on that bridge, and coturn
# (long-term credentials; its listening and relay address is S's) and Prosody
# listen there; Prosody hands coturn and its credentials to the clients that
# ask for the relay list. No address translation: every host sees the others' own
# addresses.
#   p2prig.sh start <dir>              builds the rig and starts the servers;
#   p2prig.sh stop <dir>               stops the servers and removes the rig;
#   p2prig.sh exec <dir> a|b cmd...    runs cmd in host A or B;
#   p2prig.sh block <dir> udp|direct   makes R drop all UDP between A and B,
#                                      or all traffic between them;
#   p2prig.sh block <dir> udp-from a|a2|b|b2
#                                      makes R drop all UDP to and from that
#                                      network of a host (a2: its second);
#   p2prig.sh block <dir> all-from a|b makes R drop everything to and from
#                                      the host (its own link), XMPP too;
#   p2prig.sh block <dir> loss <percent>
#                                      makes R drop that share of all the
#                                      UDP it forwards, at random;
#   p2prig.sh block <dir> fragments    makes R drop every IPv4 fragment;
#   p2prig.sh loss <dir> <percent>     makes R drop that share of the UDP
#                                      between A and B (either way), at
#                                      random; unblock removes it;
#   p2prig.sh unblock <dir>            removes those rules;
#   p2prig.sh mtu <dir> a|b <bytes>    sets the MTU of the host's link to R
#                                      (both of its ends) and forgets the
#                                      path MTUs the hosts learnt;
#   p2prig.sh add-network <dir> a|b    gives the host a second network, with
#                                      its own route out;
#   p2prig.sh del-network <dir> a|b    takes it away again;
#   p2prig.sh delay <dir> a|b <ms> [jitter <ms>] [loss <percent>] [rate <kbit/s>]
#                                      [buffer <bytes>]
#                                      moves the host's link to R onto a
#                                      delaying path that holds every frame
#                                      <ms> each way, give or take the
#                                      jitter (uniform), drops the percent
#                                      of frames, caps the rate with a queue
#                                      of that many bytes (exits
#                                      77 without vde_switch and
#                                      wirefilter); stop undoes it with
#                                      the rest.
#   p2prig.sh restart-prosody <dir>    stops the rig's Prosody and runs it
#                                      again as it was (its accounts, port
#                                      and certificate): the clients'
#                                      streams end and they sign in again;
#   p2prig.sh delay-set <dir> rate <kbit/s>|loss <percent>|delay <ms>
#                                      changes that path while it runs,
#                                      through wirefilter's management
#                                      socket (rate 0: no limit).
# The tests read <dir>/rig.env (KEY=VALUE lines): the namespaces, the hosts'
# addresses, and the coturn and Prosody values (the servers' own env files).
# Needs root, iproute2 and nft; start exits 77 (skipped) without them.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"

cmd=${1:-}
dir=${2:-}
if [ -z "$dir" ]; then
  echo "usage: ${0##*/} start|stop|exec|block|loss|unblock|add-network|del-network <dir> ..." >&2
  exit 2
fi
shift 2

# The subnets live inside the rig's own namespaces, so parallel rigs may use
# the same ones; only the namespace names must differ.
net_a=10.71.1     # A - R
net_b=10.71.2     # B - R
net_s=10.71.3     # the bridge in R, with S on it
net_a2=10.71.4    # A's second network
net_b2=10.71.5    # B's second network
net_dl=10.71.6    # a host's delayed link to R

load() {
  [ -f "$dir/rig.env" ] || { echo "no rig in $dir; skipped" >&2; exit 77; }
  # shellcheck disable=SC1091
  . "$dir/rig.env"
}

host_ns() {
  case "$1" in
    a) echo "$RIG_NS_A" ;;
    b) echo "$RIG_NS_B" ;;
    *) echo "host a or b, not $1" >&2; exit 2 ;;
  esac
}

remove_rig() {
  local ns
  for ns in "$@"; do
    ip netns pids "$ns" 2>/dev/null | xargs -r kill 2>/dev/null || true
    ip netns del "$ns" 2>/dev/null || true
  done
}

stop_rig() {
  [ -f "$dir/rig.env" ] || return 0
  load
  "$here/coturn.sh" stop "$dir/coturn" || true
  "$here/prosody.sh" stop "$dir/prosody" || true
  remove_rig "$RIG_NS_A" "$RIG_NS_B" "$RIG_NS_R" "$RIG_NS_S"
  # vde_switch refuses to start over a pid file it finds (a rig killed
  # hard leaves them), so they go with the rest.
  rm -rf "$dir/rig.env" "$dir/vde-host" "$dir/vde-r" "$dir/wirefilter.mgmt" \
    "$dir/vde-host.pid" "$dir/vde-r.pid" "$dir/wirefilter.pid"
}

# A veth pair from namespace $1 (address $3.2, route via $3.1) to R, whose end
# is $2 there with $3.1.
link_host() {
  local ns=$1 rif=$2 net=$3 hif=$4
  ip link add "$hif" netns "$ns" type veth peer name "$rif" netns "$ns_r"
  ip -n "$ns" addr add "$net.2/24" dev "$hif"
  ip -n "$ns" link set "$hif" up
  ip -n "$ns_r" addr add "$net.1/24" dev "$rif"
  ip -n "$ns_r" link set "$rif" up
}

start_rig() {
  if [ "$(id -u)" -ne 0 ] || ! command -v ip >/dev/null || ! command -v nft >/dev/null; then
    echo "the rig needs root, iproute2 and nft; skipped"
    exit 77
  fi
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  stop_rig
  local id=$$
  ns_a=tovo-rig$id-a ns_b=tovo-rig$id-b ns_r=tovo-rig$id-r ns_s=tovo-rig$id-s
  for ns in "$ns_a" "$ns_b" "$ns_r" "$ns_s"; do
    if ! ip netns add "$ns" 2>/dev/null; then
      remove_rig "$ns_a" "$ns_b" "$ns_r" "$ns_s"
      echo "cannot create network namespaces here; skipped"
      exit 77
    fi
    ip -n "$ns" link set lo up
    # Replies to a second network's address come back on its own link.
    ip netns exec "$ns" sysctl -qw net.ipv4.conf.all.rp_filter=0 net.ipv4.conf.default.rp_filter=0
  done
  link_host "$ns_a" ra "$net_a" eth0
  link_host "$ns_b" rb "$net_b" eth0
  ip -n "$ns_a" route add default via "$net_a.1"
  ip -n "$ns_b" route add default via "$net_b.1"
  # The bridge, with S's end of its veth pair as a port.
  ip -n "$ns_r" link add br0 type bridge
  ip -n "$ns_r" addr add "$net_s.1/24" dev br0
  ip -n "$ns_r" link set br0 up
  ip link add eth0 netns "$ns_s" type veth peer name rs netns "$ns_r"
  ip -n "$ns_r" link set rs master br0
  ip -n "$ns_r" link set rs up
  ip -n "$ns_s" addr add "$net_s.2/24" dev eth0
  ip -n "$ns_s" link set eth0 up
  ip -n "$ns_s" route add default via "$net_s.1"
  ip netns exec "$ns_r" sysctl -qw net.ipv4.ip_forward=1
  # The rules that tests switch on go into this chain.
  ip netns exec "$ns_r" nft -f - <<NFT
table inet tovo_rig {
  chain forward {
    type filter hook forward priority 0; policy accept;
  }
}
NFT
  cat > "$dir/rig.env" <<ENV
RIG_NS_A=$ns_a
RIG_NS_B=$ns_b
RIG_NS_R=$ns_r
RIG_NS_S=$ns_s
RIG_ADDR_A=$net_a.2
RIG_ADDR_B=$net_b.2
RIG_ADDR_A2=$net_a2.2
RIG_ADDR_B2=$net_b2.2
RIG_ADDR_SERVERS=$net_s.2
ENV
  COTURN_LISTEN=$net_s.2 ip netns exec "$ns_s" "$here/coturn.sh" start "$dir/coturn" ||
    { stop_rig; echo "coturn did not start in the rig" >&2; exit 1; }
  PROSODY_LISTEN=$net_s.2 PROSODY_RELAY_ENV=$dir/coturn/coturn.env ip netns exec "$ns_s" "$here/prosody.sh" start "$dir/prosody" ||
    { stop_rig; echo "prosody did not start in the rig" >&2; exit 1; }
  {
    echo "RIG_COTURN_ENV=$dir/coturn/coturn.env"
    echo "RIG_PROSODY_ENV=$dir/prosody/prosody.env"
  } >> "$dir/rig.env"
  echo "rig in $dir: A $net_a.2, B $net_b.2, servers $net_s.2 ($ns_a ...)"
}

case "$cmd" in
  start) start_rig ;;
  stop) stop_rig ;;
  exec)
    load
    ns=$(host_ns "${1:-}")
    shift
    exec ip netns exec "$ns" "$@"
    ;;
  block)
    load
    if [ "${1:-}" = udp-from ]; then
      case "${2:-}" in
        a) rif=ra ;; a2) rif=ra2 ;; b) rif=rb ;; b2) rif=rb2 ;;
        *) echo "block udp-from a|a2|b|b2" >&2; exit 2 ;;
      esac
      for dirn in iifname oifname; do
        ip netns exec "$RIG_NS_R" nft add rule inet tovo_rig forward \
          $dirn "$rif" meta l4proto udp counter drop
      done
      exit 0
    fi
    if [ "${1:-}" = all-from ]; then
      case "${2:-}" in
        a) rif=ra ;; b) rif=rb ;;
        *) echo "block all-from a|b" >&2; exit 2 ;;
      esac
      for dirn in iifname oifname; do
        ip netns exec "$RIG_NS_R" nft add rule inet tovo_rig forward $dirn "$rif" counter drop
      done
      exit 0
    fi
    if [ "${1:-}" = fragments ]; then
      # Every IPv4 fragment (more-fragments bit or an offset), both ways.
      ip netns exec "$RIG_NS_R" nft add rule inet tovo_rig forward \
        ip frag-off \& 0x3fff != 0 counter drop
      exit 0
    fi
    if [ "${1:-}" = loss ]; then
      percent=${2:-}
      case "$percent" in
        ''|*[!0-9]*) echo "block loss <percent>" >&2; exit 2 ;;
      esac
      ip netns exec "$RIG_NS_R" nft add rule inet tovo_rig forward \
        meta l4proto udp numgen random mod 100 "<" "$percent" counter drop
      exit 0
    fi
    case "${1:-}" in
      udp) what="meta l4proto udp" ;;
      direct) what="" ;;
      *) echo "block udp|direct" >&2; exit 2 ;;
    esac
    for pair in "ra rb" "rb ra" "ra rb2" "rb2 ra" "ra2 rb" "rb ra2" "ra2 rb2" "rb2 ra2"; do
      set -- $pair
      ip netns exec "$RIG_NS_R" nft add rule inet tovo_rig forward \
        iifname "$1" oifname "$2" $what counter drop
    done
    ;;
  loss)
    load
    percent=${1:-}
    case "$percent" in
      ''|*[!0-9]*) echo "loss <dir> <percent>" >&2; exit 2 ;;
    esac
    for pair in "ra rb" "rb ra"; do
      set -- $pair
      ip netns exec "$RIG_NS_R" nft add rule inet tovo_rig forward \
        iifname "$1" oifname "$2" meta l4proto udp numgen random mod 100 "<" "$percent" counter drop
    done
    ;;
  unblock)
    load
    ip netns exec "$RIG_NS_R" nft flush chain inet tovo_rig forward
    ;;
  mtu)
    load
    case "${1:-}" in
      a) ns=$RIG_NS_A rif=ra ;;
      b) ns=$RIG_NS_B rif=rb ;;
      *) echo "mtu a|b <bytes>" >&2; exit 2 ;;
    esac
    case "${2:-}" in
      ''|*[!0-9]*) echo "mtu a|b <bytes>" >&2; exit 2 ;;
    esac
    ip -n "$ns" link set eth0 mtu "$2"
    ip -n "$RIG_NS_R" link set "$rif" mtu "$2"
    # The far host keeps the path MTU it learnt from R's answers for ten
    # minutes; a new MTU starts from what the links now carry.
    for flush_ns in "$RIG_NS_A" "$RIG_NS_B" "$RIG_NS_R"; do
      ip -n "$flush_ns" route flush cache
    done
    ;;
  add-network)
    load
    ns_r=$RIG_NS_R
    case "${1:-}" in
      a) ns=$RIG_NS_A net=$net_a2 rif=ra2 ;;
      b) ns=$RIG_NS_B net=$net_b2 rif=rb2 ;;
      *) echo "add-network a|b" >&2; exit 2 ;;
    esac
    link_host "$ns" "$rif" "$net" eth1
    # What leaves from the second address takes the second link, so that
    # each network is a path of its own.
    ip -n "$ns" rule add from "$net.2" table 100 priority 100
    ip -n "$ns" route add default via "$net.1" dev eth1 table 100
    ;;
  delay)
    # This kernel has no netem: a vde_switch hub in the host and one in R,
    # each with a tap device, joined by a wirefilter (in R, so that the
    # rig's removal ends it) that delays each frame. The host's own link
    # goes down, so that all it sends (XMPP, STUN, media) takes the delay.
    load
    ns=$(host_ns "${1:-}")
    ms=${2:-}
    usage="delay a|b <ms> [jitter <ms>] [loss <percent>] [rate <kbit/s>] [buffer <bytes>]"
    [ -n "$ms" ] || { echo "$usage" >&2; exit 2; }
    shift 2
    # wirefilter's own options: -d <ms>+<jitter>U, -l <percent>, -b <bytes/s>,
    # -c <bytes> (the queue in front of the rate limit; what passes it is
    # dropped, as a router's full queue does).
    delay_arg=$ms
    filter_args=()
    while [ $# -gt 0 ]; do
      [ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }
      case "$1" in
        jitter) delay_arg="$ms+$2U" ;;
        loss) filter_args+=(-l "$2") ;;
        rate) filter_args+=(-b "$(( $2 * 1000 / 8 ))") ;;
        buffer) filter_args+=(-c "$2") ;;
        *) echo "$usage" >&2; exit 2 ;;
      esac
      shift 2
    done
    if ! command -v vde_switch >/dev/null || ! command -v wirefilter >/dev/null; then
      echo "no vde_switch or wirefilter; skipped"
      exit 77
    fi
    ip netns exec "$ns" vde_switch -d -s "$dir/vde-host" -t dl0 -p "$dir/vde-host.pid"
    ip netns exec "$RIG_NS_R" vde_switch -d -s "$dir/vde-r" -t rdl -p "$dir/vde-r.pid"
    for _ in $(seq 50); do
      [ -S "$dir/vde-host/ctl" ] && [ -S "$dir/vde-r/ctl" ] && break
      sleep 0.1
    done
    # Both switches start in the background: one that failed says so only
    # here, and the host would be moved onto a path that carries nothing.
    if ! [ -S "$dir/vde-host/ctl" ] || ! [ -S "$dir/vde-r/ctl" ]; then
      echo "the delaying path's vde_switch did not start in $dir" >&2
      exit 1
    fi
    ip netns exec "$RIG_NS_R" wirefilter -v "$dir/vde-host:$dir/vde-r" -d "$delay_arg" \
      ${filter_args[@]+"${filter_args[@]}"} -M "$dir/wirefilter.mgmt" --daemon \
      --pidfile "$dir/wirefilter.pid"
    ip -n "$ns" addr add "$net_dl.2/24" dev dl0
    ip -n "$ns" link set dl0 up
    ip -n "$RIG_NS_R" addr add "$net_dl.1/24" dev rdl
    ip -n "$RIG_NS_R" link set rdl up
    ip -n "$ns" link set eth0 down
    ip -n "$ns" route replace default via "$net_dl.1" dev dl0
    ;;
  restart-prosody)
    load
    ip netns exec "$RIG_NS_S" "$here/prosody.sh" restart "$dir/prosody"
    ;;
  delay-set)
    load
    usage="delay-set rate <kbit/s>|loss <percent>|delay <ms>"
    value=${2:-}
    case "$value" in
      ''|*[!0-9]*) echo "$usage" >&2; exit 2 ;;
    esac
    case "${1:-}" in
      rate) line="bandwidth $(( value * 1000 / 8 ))" ;;
      loss) line="loss $value" ;;
      delay) line="delay $value" ;;
      *) echo "$usage" >&2; exit 2 ;;
    esac
    [ -S "$dir/wirefilter.mgmt" ] || { echo "no delaying path in $dir" >&2; exit 2; }
    # One management session: the command, then its "1000 Success".
    python3 - "$dir/wirefilter.mgmt" "$line" <<'PY'
import re, socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.settimeout(5)
s.connect(sys.argv[1])
s.sendall(sys.argv[2].encode() + b"\n")
seen = b""
# The banner has no status code; the answer is one (after the prompt),
# 1000 for success.
status = None
while status is None:
    data = s.recv(4096)
    if not data:
        break
    seen += data
    status = re.search(rb"(?:^|\n|\$ )(\d{4}) ", seen)
s.close()
sys.exit(0 if status and status.group(1) == b"1000" else 1)
PY
    ;;
  del-network)
    load
    ns=$(host_ns "${1:-}")
    ip -n "$ns" rule del table 100 2>/dev/null || true
    ip -n "$ns" link del eth1 2>/dev/null || true
    ;;
  *)
    echo "unknown command $cmd" >&2
    exit 2
    ;;
esac
