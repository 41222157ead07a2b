#!/usr/bin/env bash
# Writes the screenshots of the README's tour into docs/: builds the tour's
# desktop test (tests/tour_e2e_test.cc) and the demo's robot-call peer,
# starts the test bed's Prosody in a private folder (stopped again at the
# end), and runs the test on Xvfb against it with docs/ as its folder
# (tests/run_tour.sh). It fails when a step fails, or when the README names
# an image of docs/ that this run did not write.
# TOVO_BUILD_DIR: another build folder than build/; TOVO_RUN_NO_BUILD=1:
# the tree as built; CMAKE_BUILD_PARALLEL_LEVEL limits the build's jobs.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${TOVO_BUILD_DIR:-$top/build}
if [ "${TOVO_RUN_NO_BUILD:-0}" != 1 ]; then
  "$top/scripts/install-deps.sh"
  TOVO_BUILD_DIR=$build "$top/scripts/build.sh" tour_e2e_tests robot_call_peer
fi
test_bin="$build/tests/tour_e2e_tests"
[ -x "$test_bin" ] || { echo "tour.sh: $test_bin is not built (scripts/build.sh tour_e2e_tests)" >&2; exit 1; }
bed="$build/testbed/tour-prosody"
"$top/tests/testbed/prosody.sh" start "$bed" >/dev/null
trap '"$top/tests/testbed/prosody.sh" stop "$bed"' EXIT
TOVO_PROSODY_ENV="$bed/prosody.env" "$top/tests/run_tour.sh" "$test_bin" "$top/docs" "$top/README.md"
