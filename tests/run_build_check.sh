#!/usr/bin/env bash
# What ./scripts/run.sh builds on a start: the program TovoApp and the
# demo's robot-call peer alone (the tests, benchmarks and fuzzers are the
# test command's), with as many jobs
# as CMAKE_BUILD_PARALLEL_LEVEL says. A cmake of our own on the PATH records
# each call into a scratch build folder and ends the run at the build step.
#   run_build_check.sh <source tree>
set -euo pipefail
top=$1
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tovo-run-build.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/bin"
cat > "$scratch/bin/cmake" <<'SH'
#!/bin/sh
echo "$*" >> "$TOVO_CMAKE_CALLS"
case " $* " in *" --build "*) exit 3 ;; esac
exit 0
SH
chmod +x "$scratch/bin/cmake"
fail() { echo "run build check: $*" >&2; exit 1; }

export TOVO_CMAKE_CALLS=$scratch/calls
if PATH=$scratch/bin:$PATH TOVO_BUILD_DIR=$scratch/build CMAKE_BUILD_PARALLEL_LEVEL=3 \
    "$top/scripts/run.sh" >"$scratch/out" 2>&1; then
  fail "run.sh went on past a failed build"
fi
build=$(grep -- '--build' "$TOVO_CMAKE_CALLS") || fail "no build step: $(cat "$TOVO_CMAKE_CALLS")"
[ "$build" = "--build $scratch/build -j3 --target TovoApp --target robot_call_peer" ] || fail "the build step was: cmake $build"
grep -q -- "-B $scratch/build " "$TOVO_CMAKE_CALLS" || fail "not configured: $(cat "$TOVO_CMAKE_CALLS")"

# Without the variable, one job per processor.
: > "$TOVO_CMAKE_CALLS"
env -u CMAKE_BUILD_PARALLEL_LEVEL PATH="$scratch/bin:$PATH" TOVO_BUILD_DIR="$scratch/build" \
  "$top/scripts/build.sh" >/dev/null 2>&1 && fail "the recorded build did not fail"
build=$(grep -- '--build' "$TOVO_CMAKE_CALLS")
[ "$build" = "--build $scratch/build -j$(nproc)" ] || fail "build.sh alone: cmake $build"
echo "run.sh builds TovoApp and the robot-call peer alone; CMAKE_BUILD_PARALLEL_LEVEL sets the jobs"
