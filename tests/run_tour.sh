#!/usr/bin/env bash
# Runs the README's tour (tests/tour_e2e_test.cc) and checks the README
# against what it wrote:
#   run_tour.sh <tour_e2e_tests> <folder> <README.md>
# The test runs on its own Xvfb (xvfb-run, TOVO_XVFB_RUN) and private
# session bus (testbed/keyring_session.sh), against the Prosody that
# TOVO_PROSODY_ENV or TOVO_TESTBED_DIR names, and writes each step's
# screenshot into <folder>. Then every image of docs/ that the README names
# (a markdown image, ![...](docs/NAME.png)) must be in <folder>, written
# by this run; a README that names none fails too.
set -euo pipefail
test_bin=$1 out=$2 readme=$3
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
stamp=$(mktemp "${TMPDIR:-/tmp}/tovo-tour.XXXXXX")
trap 'rm -f "$stamp"' EXIT
# Whatever this run writes is newer than the stamp.
touch "$stamp"
sleep 0.1
[ "$(id -u)" != 0 ] || export QTWEBENGINE_DISABLE_SANDBOX=1
TOVO_TOUR_DIR=$out QT_QPA_PLATFORM=xcb "${TOVO_XVFB_RUN:-xvfb-run}" -a -s "-screen 0 1280x800x24" \
  "$here/testbed/keyring_session.sh" "$test_bin"

names=$({ grep -o '!\[[^]]*\](docs/[^)]*\.png)' "$readme" | sed 's/.*(docs\/\(.*\))/\1/' || true; } | sort -u)
if [ -z "$names" ]; then
  echo "run_tour.sh: $readme names no image of docs/" >&2
  exit 1
fi
bad=0
for name in $names; do
  if [ ! -f "$out/$name" ]; then
    echo "run_tour.sh: $readme names docs/$name, which the tour did not write" >&2
    bad=1
  elif [ ! "$out/$name" -nt "$stamp" ]; then
    echo "run_tour.sh: $readme names docs/$name, which this run of the tour did not write" >&2
    bad=1
  else
    echo "run_tour.sh: docs/$name written by this run"
  fi
done
exit "$bad"
