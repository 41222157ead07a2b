#!/usr/bin/env bash
# Runs a program inside a fresh network namespace whose resolver is a private
# dnsmasq on the namespace's loopback, answering the service records of the
# SRV tests:
#   _xmpp-client._tcp.srv.test   b.srv.test:$open (priority 20, listed first)
#                                a.srv.test:$refused (priority 10)
#   _xmpp-client._tcp.none.test  "." (the service is not offered)
#   fallback.test                an address record only (127.0.0.1)
# `ip netns exec` gives the program the namespace's resolv.conf. The program
# learns the ports from TOVO_SRV_REFUSED_PORT and TOVO_SRV_OPEN_PORT. Needs
# root, iproute2 and dnsmasq; exits 77 (skipped) without them.
set -euo pipefail
if [ "$(id -u)" -ne 0 ] || ! command -v ip >/dev/null || ! command -v dnsmasq >/dev/null; then
  echo "the SRV test bed needs root, iproute2 and dnsmasq; skipped"
  exit 77
fi
ns="tovo-dns-$$"
refused=15222
open=15223
dns_pid=
cleanup() {
  [ -n "$dns_pid" ] && kill "$dns_pid" 2>/dev/null || true
  ip netns del "$ns" 2>/dev/null || true
  rm -rf "/etc/netns/$ns"
}
trap cleanup EXIT
if ! ip netns add "$ns" 2>/dev/null; then
  echo "cannot create a network namespace here; skipped"
  exit 77
fi
ip -n "$ns" link set lo up
mkdir -p "/etc/netns/$ns"
echo "nameserver 127.0.0.1" > "/etc/netns/$ns/resolv.conf"
ip netns exec "$ns" dnsmasq --keep-in-foreground --no-resolv --no-hosts --no-poll \
  --listen-address=127.0.0.1 --bind-interfaces --port=53 --pid-file= --user=root \
  --srv-host=_xmpp-client._tcp.srv.test,b.srv.test,$open,20,0 \
  --srv-host=_xmpp-client._tcp.srv.test,a.srv.test,$refused,10,0 \
  --srv-host=_xmpp-client._tcp.none.test \
  --address=/a.srv.test/127.0.0.1 --address=/b.srv.test/127.0.0.1 \
  --address=/fallback.test/127.0.0.1 2>/dev/null &
dns_pid=$!
for _ in $(seq 1 100); do
  ip netns exec "$ns" getent hosts a.srv.test >/dev/null 2>&1 && break
  sleep 0.1
done
TOVO_SRV_REFUSED_PORT=$refused TOVO_SRV_OPEN_PORT=$open ip netns exec "$ns" "$@"
