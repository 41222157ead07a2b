#!/usr/bin/env bash
# The smoke test of ./scripts/run.sh on a machine with only loopback: in a
# network namespace of its own whose one interface is lo, the run says that
# calls need another address, the smoke prints each call step "skipped"
# with that reason (never as passed), the chat with bob still passes, and it
# ends with status 0. Needs root for the namespace (skipped, 77, without).
#   run_loopback_check.sh <source tree> <build folder>
set -euo pipefail
top=$1 build=$2
[ "$(id -u)" = 0 ] || { echo "run loopback check: needs root for a network namespace"; exit 77; }
out=$(mktemp "${TMPDIR:-/tmp}/tovo-run-loopback.XXXXXX")
trap 'rm -f "$out"' EXIT
fail() { echo "run loopback check: $*" >&2; grep '^smoke\|^run.sh' "$out" >&2 || true; exit 1; }
# The namespace ends with its one process tree.
unshare -n bash -c 'ip link set lo up && exec "$0"' "$top/scripts/run.sh" >"$out" 2>&1 \
  || fail "the smoke failed"
reason="calls need one"
grep -q "^run.sh: calls need a non-loopback address" "$out" || fail "no word that calls need an address"
for s in "call placed" "robot's video" "robot's video decoded" "robot's battery and Wi-Fi" \
  "drive in the robot's record" "call ended" "robot's tone" "call to bob placed" "bob's video decoded" \
  "call with bob ended"; do
  grep -q "^smoke: $s: skipped: .*$reason" "$out" || fail "step \"$s\" not skipped with the reason"
done
! grep -q "^smoke: call placed: the robot" "$out" || fail "a call step passed without an address"
grep -q "^smoke: chat line in bob's record: \"CHAT" "$out" || fail "the chat step did not pass"
grep -q "^smoke: no process of the run left" "$out" || fail "the end check did not pass"
echo "loopback only: the call steps are skipped ($reason), the rest passes"
