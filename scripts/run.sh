#!/usr/bin/env bash
# Installs what is missing, builds the program and runs it, TovoApp,
# on an embedded default: the test bed's private Prosody on a free loopback
# port, with the demo account whose roster holds its robot (the test bed's
# robot peer, online) under "<mydevices>" and bob. The program runs as a new
# desktop user would, in private folders under <build>/testbed/run-desktop
# (settings pointing at that Prosody, its log MoxDesktop.log in home/) with
# demo's password in a private keyring; it signs in by itself and shows the
# robot under "My Tovos". Everything stops when the program ends.
#
# Without a display it runs under Xvfb (xvfb-run), or on Qt's offscreen
# platform when Xvfb is missing. TOVO_RUN_CHECK=1 is the smoke test: it
# waits (at most 30 s) until the program logs the robot online, then ends
# the program and succeeds; TOVO_RUN_NO_BUILD=1 uses the tree as built.
#
# Only TovoApp and the libraries it loads are built (the tests, benchmarks
# and fuzzers are the test command's); the demo's robot is the test bed's
# Python peer, which needs no build. CMAKE_BUILD_PARALLEL_LEVEL limits the
# build's jobs.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${TOVO_BUILD_DIR:-$top/build}
if [ "${TOVO_RUN_NO_BUILD:-0}" != 1 ]; then
  "$top/scripts/install-deps.sh"
  "$top/scripts/build.sh" TovoApp
fi
bed="$build/testbed/run-prosody"
desktop="$build/testbed/run-desktop"
"$top/tests/testbed/prosody.sh" start "$bed" >/dev/null
robot_in=
cleanup() {
  [ -z "$robot_in" ] || exec {robot_in}>&-
  "$top/tests/testbed/prosody.sh" stop "$bed"
}
trap cleanup EXIT
. "$bed/prosody.env"

# The robot peer stays online until its input closes (at the end).
rm -f "$bed/robot.in"
mkfifo "$bed/robot.in"
/usr/bin/python3 -B "$top/tests/testbed/robot_peer.py" "$bed/prosody.env" MIRLA_D1 --lifetime 0 \
  <"$bed/robot.in" >"$bed/robot.out" 2>&1 &
exec {robot_in}>"$bed/robot.in"
for _ in $(seq 300); do
  grep -q '^READY' "$bed/robot.out" 2>/dev/null && break
  grep -q '^FAILED' "$bed/robot.out" 2>/dev/null && { cat "$bed/robot.out" >&2; exit 1; }
  sleep 0.1
done

# A fresh desktop user each run: settings, keyring and log.
rm -rf "$desktop"
mkdir -p "$desktop/config/Tovo Zuzedaridevoro"
cat > "$desktop/config/Tovo Zuzedaridevoro/Tovo App.ini" <<INI
[login]
server=$PROSODY_HOST
port=$PROSODY_PORT
domain=$PROSODY_DOMAIN
caFile=$PROSODY_CA_FILE
username=demo
savePassword=true
autoLogin=true

[logging]
fileLogLevel=1
INI
chmod 600 "$desktop/config/Tovo Zuzedaridevoro/Tovo App.ini"

display=()
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  if command -v xvfb-run >/dev/null; then
    display=(xvfb-run -a -s "-screen 0 1280x800x24")
  else
    export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
  fi
fi

# Inside the private session: demo's password into the keyring (where the
# program's keyring layer looks for it), then the program.
inner=$(cat <<'SH'
set -eu
printf '%s' "$DEMO_PASSWORD" | secret-tool store --label="Tovo App demo" \
  xdg:schema org.qt.keychain user demo server "Tovo App" type plaintext
unset DEMO_PASSWORD
if [ "${TOVO_RUN_CHECK:-0}" != 1 ]; then
  exec "$TOVO_APP" "$@"
fi
"$TOVO_APP" -m &
app=$!
log="$HOME/MoxDesktop.log"
for _ in $(seq 300); do
  if grep -q "MoxDesktop::BuddyUpdatedHandler $MIRLA_D1_JID online" "$log" 2>/dev/null; then
    echo "TovoApp lists $MIRLA_D1_JID online"
    kill "$app"
    wait "$app" || true
    exit 0
  fi
  kill -0 "$app" 2>/dev/null || break
  sleep 0.1
done
echo "TovoApp did not list $MIRLA_D1_JID online within 30 s" >&2
tail -20 "$log" >&2 || true
kill "$app" 2>/dev/null || true
exit 1
SH
)
DEMO_PASSWORD=$DEMO_PASSWORD MIRLA_D1_JID=$MIRLA_D1_JID TOVO_APP="$build/Desktop/app/TovoApp" \
  KEYRING_SESSION_DIR="$desktop" ${display[@]+"${display[@]}"} \
  "$top/tests/testbed/keyring_session.sh" bash -c "$inner" run-desktop "$@"
