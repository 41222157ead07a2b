#!/usr/bin/env bash
# Configures and builds the tree into build/ (or $TOVO_BUILD_DIR).
# TOVO_SANITIZE=ON builds with AddressSanitizer and UndefinedBehaviorSanitizer;
# TOVO_WERROR=ON (CI) makes a warning an error.
# The arguments name the targets (all of them when none is named);
# CMAKE_BUILD_PARALLEL_LEVEL, when set, is the number of jobs (else one per
# processor).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${TOVO_BUILD_DIR:-$top/build}
cmake -S "$top" -B "$build" -G Ninja -DTOVO_SANITIZE="${TOVO_SANITIZE:-OFF}" \
  -DTOVO_WERROR="${TOVO_WERROR:-OFF}" >/dev/null
targets=()
for target in "$@"; do targets+=(--target "$target"); done
cmake --build "$build" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" ${targets[@]+"${targets[@]}"}
