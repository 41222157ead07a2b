#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every unit and end-to-end test.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
export TOVO_BUILD_DIR=${TOVO_BUILD_DIR:-$top/build-test}
export TOVO_SANITIZE=${TOVO_SANITIZE:-ON}
# A sanitizer build and its tests need several GB: say so before a full
# disk turns into failures of unrelated tests.
mkdir -p "$TOVO_BUILD_DIR"
free_kb=$(df -Pk "$TOVO_BUILD_DIR" | awk 'NR==2 {print $4}')
if [ "${free_kb:-0}" -lt $((6 * 1024 * 1024)) ]; then
  echo "warning: only $((free_kb / 1024)) MB free under $TOVO_BUILD_DIR; the build and tests need about 6 GB" >&2
fi
"$top/scripts/build.sh"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=offscreen
cd "$TOVO_BUILD_DIR"
ctest --output-on-failure -j"$(nproc)" --timeout 600 "$@"
