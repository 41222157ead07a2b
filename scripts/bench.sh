#!/usr/bin/env bash
# Builds a Release tree in build-bench/ (or $TOVO_BENCH_DIR), starts the
# test-bed servers the benchmarks need in a private folder, runs every
# benchmark program of the tree (or only those named on the command line),
# stops the servers, and prints one table of ratios: path, ours, reference,
# ratio, target, met. The table also goes to <build>/bench/results.md and
# results.json. A program registers itself with tovo_add_bench
# (cmake/TovoTesting.cmake) and names its rows in a rows file beside it.
# A program registered with a display runs on an X server in memory of its
# own (xvfb-run -a with the registration's screen).
#   TOVO_BENCH_REPETITIONS  repetitions of each benchmark (default 5); the
#                           repetitions run interleaved and the median counts.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
build=${TOVO_BENCH_DIR:-$top/build-bench}
jobs=${TOVO_BENCH_JOBS:-$(nproc)}
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVO_SANITIZE=OFF \
  -DTOVO_BUILD_TESTS=OFF -DTOVO_BUILD_BENCH=ON >/dev/null
out=$build/bench
# Programs named on the command line: only those registered are built.
if [ $# -gt 0 ]; then
  targets=()
  for name in "$@"; do
    [ -e "$out/programs/$name.bench" ] && targets+=("$name")
  done
  [ ${#targets[@]} -eq 0 ] || cmake --build "$build" -j"$jobs" --target "${targets[@]}"
else
  cmake --build "$build" -j"$jobs"
fi

peers_dir=$out/peers
rm -rf "$out/results"
mkdir -p "$out/results" "$peers_dir"

# The test-bed servers: script, KEY=VALUE file, and the variable naming it.
# prosody-at-once is a second Prosody that writes each answer as it makes it
# (PROSODY_WRITE_AT_ONCE, tests/testbed/prosody.sh), for the programs of
# at_once: their rows time several queries at once, whose answers the
# default Prosody holds back until it has made the last. Other programs keep
# the default server their rows were measured against.
declare -A peer_script=([nginx]=nginx.sh [prosody]=prosody.sh [prosody-at-once]=prosody.sh
                        [coturn]=coturn.sh)
declare -A peer_env=([nginx]=http.env [prosody]=prosody.env [prosody-at-once]=prosody.env
                     [coturn]=coturn.env)
declare -A peer_var=([nginx]=TOVO_HTTP_ENV [prosody]=TOVO_PROSODY_ENV
                     [prosody-at-once]=TOVO_PROSODY_ENV [coturn]=TOVO_COTURN_ENV)
declare -A at_once=([moxxmpp_relayconfig_bench]=1)
# The servers program $1 runs against: its registration's, with prosody
# as prosody-at-once for the programs of at_once.
program_peers() {
  local peer
  for peer in ${reg[peers]}; do
    if [ "$peer" = prosody ] && [ -n "${at_once[$1]:-}" ]; then
      echo prosody-at-once
    else
      echo "$peer"
    fi
  done
}
declare -A peer_failed=()
started=()

stop_peers() {
  for peer in "${started[@]}"; do
    "$top/tests/testbed/${peer_script[$peer]}" stop "$peers_dir/$peer" >/dev/null 2>&1 || true
  done
}
trap stop_peers EXIT

# Reads key=value lines of a registration file into the reg array.
read_registration() {
  declare -gA reg=([program]= [rows]= [peers]= [args]= [display]=)
  local key value
  while IFS='=' read -r key value; do
    [ -n "$key" ] && reg[$key]=$value
  done <"$1"
}

wanted=("$@")
programs=()
for file in "$out"/programs/*.bench; do
  [ -e "$file" ] || continue
  name=$(basename "$file" .bench)
  if [ ${#wanted[@]} -gt 0 ] && [[ " ${wanted[*]} " != *" $name "* ]]; then
    continue
  fi
  programs+=("$name")
done

# Start each server that a chosen program needs, once.
for name in "${programs[@]}"; do
  read_registration "$out/programs/$name.bench"
  for peer in $(program_peers "$name"); do
    if [ -z "${peer_script[$peer]:-}" ]; then
      peer_failed[$peer]="no test-bed server is called $peer"
      continue
    fi
    [[ " ${started[*]} " == *" $peer "* || -n "${peer_failed[$peer]:-}" ]] && continue
    log=$peers_dir/$peer.log
    at_once_var=()
    [ "$peer" = prosody-at-once ] && at_once_var=(PROSODY_WRITE_AT_ONCE=1)
    if env "${at_once_var[@]}" "$top/tests/testbed/${peer_script[$peer]}" start "$peers_dir/$peer" \
         >"$log" 2>&1; then
      started+=("$peer")
      # The second Prosody is named to its programs only (below).
      [ "$peer" = prosody-at-once ] || export "${peer_var[$peer]}=$peers_dir/$peer/${peer_env[$peer]}"
    else
      peer_failed[$peer]="$peer did not start: $(grep -v '^\s*$' "$log" | tail -n 1)"
    fi
  done
done

repetitions=${TOVO_BENCH_REPETITIONS:-5}
for name in "${programs[@]}"; do
  read_registration "$out/programs/$name.bench"
  why=
  peer_vars=()
  for peer in $(program_peers "$name"); do
    [ -n "${peer_failed[$peer]:-}" ] && why="not run: ${peer_failed[$peer]}"
    if [ -n "${peer_var[$peer]:-}" ]; then
      peer_vars+=("${peer_var[$peer]}=$peers_dir/$peer/${peer_env[$peer]}")
    fi
  done
  if [ -z "$why" ] && [ ! -x "${reg[program]}" ]; then
    why="not run: ${reg[program]} was not built"
  fi
  display=()
  if [ -z "$why" ] && [ -n "${reg[display]}" ]; then
    if command -v xvfb-run >/dev/null; then
      display=(env TOVO_BENCH_DISPLAY=1 xvfb-run -a -s "-screen 0 ${reg[display]}")
    else
      why="not run: it needs a display and xvfb-run is not installed"
    fi
  fi
  if [ -z "$why" ]; then
    echo "running $name" >&2
    # shellcheck disable=SC2086  # the registration's flags are words
    if ! env "${peer_vars[@]}" TOVO_SOURCE_DIR="$top" "${display[@]}" "${reg[program]}" \
         --benchmark_repetitions="$repetitions" \
         --benchmark_enable_random_interleaving=true \
         --benchmark_out="$out/results/$name.json" --benchmark_out_format=json \
         ${reg[args]} >"$out/results/$name.log" 2>&1; then
      why="failed: $(grep -v '^\s*$' "$out/results/$name.log" | tail -n 1)"
    fi
  fi
  [ -n "$why" ] && printf '%s\n' "$why" >"$out/results/$name.why"
done

stop_peers
trap - EXIT
python3 "$top/scripts/benchtable.py" "$out" "${programs[@]}"
