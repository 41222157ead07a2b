#!/usr/bin/env bash
# Runs a program inside a fresh network namespace that a veth pair joins to the
# host, and removes both afterwards. The namespace's end of the pair carries
# two addresses; the program learns them from TOVO_NETNS_INTERFACE and
# TOVO_NETNS_ADDRESSES. Needs root; exits 77 (skipped) without it.
set -euo pipefail
if [ "$(id -u)" -ne 0 ] || ! command -v ip >/dev/null; then
  echo "network namespaces need root and iproute2; skipped"
  exit 77
fi
id=$$
ns="tovo-net-$id"
host_if="tvh$id"
ns_if="tvn$id"
octet=$((id % 250 + 1))
addr1="10.213.$octet.2"
addr2="10.214.$octet.2"

cleanup() {
  ip link del "$host_if" 2>/dev/null || true
  ip netns del "$ns" 2>/dev/null || true
}
trap cleanup EXIT

if ! ip netns add "$ns" 2>/dev/null; then
  echo "cannot create a network namespace here; skipped"
  exit 77
fi
ip link add "$host_if" type veth peer name "$ns_if" netns "$ns"
ip link set "$host_if" up
ip -n "$ns" link set lo up
ip -n "$ns" addr add "$addr1/24" dev "$ns_if"
ip -n "$ns" addr add "$addr2/24" dev "$ns_if"
ip -n "$ns" link set "$ns_if" up

TOVO_NETNS_INTERFACE="$ns_if" TOVO_NETNS_ADDRESSES="$addr1 $addr2" \
  ip netns exec "$ns" "$@"
