#!/usr/bin/env bash
# The demo's bob (./scripts/run.sh) against the test bed's Prosody: the
# robot-call peer signed in as bob with --person --calls --echo-chat
# --accept-files. demo's chat line reaches his record and comes back as
# "echo: <text>" with the chat state "active"; the echo of his echo is
# written but not echoed again; a 1 MB file offered by demo's policy (the
# policy file-share peer) lands in his private folder (0700) whole, with the
# same SHA-256; an offer of 17 items (16 at most) is refused whole.
#   demo_peers_check.sh <robot_call_peer> <policy_share_peer> <prosody.env>
set -euo pipefail
peer=$1 share=$2 env=$3
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tovo-demo-peers.XXXXXX")
chmod 700 "$scratch"
pids=() fds=()
cleanup() {
  for fd in ${fds[@]+"${fds[@]}"}; do exec {fd}>&-; done
  for pid in ${pids[@]+"${pids[@]}"}; do
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() {
  echo "demo peers check: $*" >&2
  for f in "$scratch"/*.out "$scratch"/*.record; do
    [ -f "$f" ] && { echo "--- $f" >&2; tail -15 "$f" >&2; }
  done
  exit 1
}
# start NAME COMMAND...: COMMAND with its input on the fifo NAME.in (kept
# open here) and its output in NAME.out.
start() {
  local name=$1 fd
  shift
  mkfifo "$scratch/$name.in"
  "$@" <"$scratch/$name.in" >"$scratch/$name.out" 2>&1 &
  pids+=($!)
  exec {fd}>"$scratch/$name.in"
  fds+=("$fd")
  printf -v "${name}_in" '%s' "$fd"
}
# wait_for SECONDS FILE PATTERN
wait_for() {
  for _ in $(seq $(($1 * 10))); do
    grep -q -- "$3" "$2" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

start bob "$peer" "$env" BOB --person --calls --echo-chat --accept-files "$scratch/bob-files" \
  --record "$scratch/bob.record" --lifetime 120
wait_for 30 "$scratch/bob.out" '^READY ' || fail "bob did not sign in"
bob=$(sed -n 's/^READY //p' "$scratch/bob.out")
[ "$(stat -c %a "$scratch/bob-files")" = 700 ] || fail "bob's folder is not private: $(stat -c %a "$scratch/bob-files")"

# demo as the scripted peer: its input lines are stanzas it sends.
echo "* result" > "$scratch/demo.scenario"
start demo /usr/bin/python3 -B "$here/robot_peer.py" "$env" DEMO --resource demo-peers-check \
  --robot "$scratch/demo.scenario" --record "$scratch/demo.record" --lifetime 120
wait_for 30 "$scratch/demo.out" '^READY ' || fail "demo did not sign in"
echo "<message xmlns='jabber:client' to='$bob' type='chat'><body>hello bob</body></message>" >&"$demo_in"
wait_for 10 "$scratch/bob.record" '^CHAT demo@[^ ]* chat - hello bob$' || fail "demo's line is not in bob's record"
wait_for 10 "$scratch/demo.record" ' chat active echo: hello bob$' || fail "bob's echo did not reach demo"
# demo's peer echoes the echo; bob writes it and stops there.
wait_for 10 "$scratch/bob.record" ' echo: echo: hello bob$' || fail "the echo of the echo is not in bob's record"
sleep 1
! grep -q 'echo: echo: echo:' "$scratch/demo.record" || fail "bob echoed an echo"
echo "chat: demo's line in bob's record, his echo at demo, no echo of an echo"
exec {demo_in}>&-

# A 1 MB file from demo's policy, accepted into bob's folder.
mkdir -m 700 "$scratch/demo-files" "$scratch/demo-tmp"
head -c 1048576 /dev/urandom > "$scratch/demo-files/demo.bin"
start share "$share" "$env" demo 30 90 "$scratch/demo-files" "$scratch/demo-tmp"
wait_for 30 "$scratch/share.out" '^OPEN ' || fail "demo's policy did not sign in"
echo "SHARE $bob demo.bin" >&"$share_in"
wait_for 30 "$scratch/bob.record" '^RECEIVED ' || fail "bob received no file"
grep -q '^OFFER [^ ]* demo@[^ ]* demo.bin$' "$scratch/bob.record" || fail "no offer of demo.bin in bob's record"
grep -q '^ACCEPTED ' "$scratch/bob.record" || fail "bob did not accept"
sent=$(sha256sum <"$scratch/demo-files/demo.bin")
got=$(sha256sum <"$scratch/bob-files/demo.bin" 2>/dev/null) || fail "no demo.bin in bob's folder"
[ "$sent" = "$got" ] || fail "bob's demo.bin differs: $got, sent $sent"
echo "file: 1 MB demo.bin in bob's private folder, SHA-256 ${sent%% *}"
# An offer of more items than he takes is refused whole.
names=()
for i in $(seq 17); do
  echo "$i" > "$scratch/demo-files/many-$i.txt"
  names+=("many-$i.txt")
done
echo "SHARE $bob ${names[*]}" >&"$share_in"
wait_for 30 "$scratch/bob.record" '^REFUSED-OFFER [^ ]* 17 items$' || fail "an offer of 17 items was not refused"
sleep 1
! ls "$scratch/bob-files" | grep -q '^many-' || fail "a refused item reached bob's folder"
echo "file: an offer of 17 items refused, nothing of it in his folder"
echo "QUIT" >&"$share_in"
