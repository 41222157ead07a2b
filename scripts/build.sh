#!/usr/bin/env bash
# Configures and builds the tree into build/ (or $TOVO_BUILD_DIR).
# TOVO_SANITIZE=ON builds with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${TOVO_BUILD_DIR:-$top/build}
cmake -S "$top" -B "$build" -G Ninja -DTOVO_SANITIZE="${TOVO_SANITIZE:-OFF}" >/dev/null
cmake --build "$build" -j"$(nproc)"
