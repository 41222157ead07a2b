#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the program.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh"
build=${TOVO_BUILD_DIR:-$top/build}
# Until the desktop program exists this runs the newest runnable piece: the
# logger's benchmark.
exec "$build/logger/logger_bench" "$@"
