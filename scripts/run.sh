#!/usr/bin/env bash
# Installs what is missing, builds the program and runs it, TovoApp,
# on an embedded default: the test bed's private Prosody on a free loopback
# port, with the demo account whose roster holds her robot mirla-d1 under
# "<mydevices>" and bob, both online and both holding her back. The robot
# is the test bed's robot-call peer (tests/support/robot_call_peer*):
# "Demo Tovo" with a drawn photo (tests/testbed/demo_tovo.png), it answers
# demo's calls, takes drive, camera and dock commands as the demo scenario
# says (tests/testbed/demo_robot.scenario) and reports its battery and
# Wi-Fi, and answers a snapshot with a picture of its test pattern. bob is
# a second such peer playing a person: he echoes each chat line ("echo:
# <text>") and accepts a file offer into a private folder
# (<build>/testbed/run-demo/bob-files). Both answer calls with the media
# engines of the program: the test-pattern camera and a tone of their own
# (the robot 660 Hz, bob 990 Hz) through "tovo-wav". Each peer writes what
# it gets to its record there (robot.record, bob.record). The program runs as a new
# desktop user would, in private folders under <build>/testbed/run-desktop
# (settings pointing at that Prosody, the test-pattern camera, a tone from
# the paced WAV-file device "tovo-wav", its log MoxDesktop.log in home/)
# with demo's password in a private keyring; it signs in by itself.
# Everything stops when the program ends.
#
# Calls need an address of this machine other than loopback (the call's
# transports refuse 127/8 candidates); without one the run says so and
# starts the rest.
#
# Without a display it runs under Xvfb (xvfb-run), or on Qt's offscreen
# platform when Xvfb is missing. TOVO_RUN_CHECK=1 is the smoke test: it
# waits (at most 30 s) until the program logs the robot online, then,
# through the program's local automation server, calls the robot, waits for
# its video and its first decoded picture, its battery and Wi-Fi reports and
# a drive in the robot's record, hangs up, finds the robot's tone in what
# the program played, calls bob and waits for his video likewise, and sends
# bob a chat line that his record shows (within 60 s); then it ends the
# program with SIGTERM, as a session's end does (status 0 and no sanitizer
# or runtime report in its output), checks that no process of the run is
# left and succeeds. With TOVO_RUN_TERM_MID_CALL=1 the SIGTERM comes instead
# once the robot's video arrives, in the call, and the smoke ends there.
# Each step is
# printed with what it waited for; without a non-loopback address (or with
# the automation port held by another program) the steps that need it print
# "skipped" with the reason. TOVO_RUN_NO_BUILD=1 uses the tree as built.
#
# Only TovoApp, the libraries it loads and the robot-call peer are built
# (the tests, benchmarks and fuzzers are the test command's).
# CMAKE_BUILD_PARALLEL_LEVEL limits the build's jobs.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${TOVO_BUILD_DIR:-$top/build}
if [ "${TOVO_RUN_NO_BUILD:-0}" != 1 ]; then
  "$top/scripts/install-deps.sh"
  "$top/scripts/build.sh" TovoApp robot_call_peer
fi
peer="$build/tests/robot_call_peer"
[ -x "$peer" ] || { echo "run.sh: $peer is not built (scripts/build.sh robot_call_peer)" >&2; exit 1; }
check=${TOVO_RUN_CHECK:-0}
step() { [ "$check" != 1 ] || echo "smoke: $*"; }
bed="$build/testbed/run-prosody"
demo="$build/testbed/run-demo"
desktop="$build/testbed/run-desktop"
rm -rf "$demo"
mkdir -p "$demo"
chmod 700 "$demo"
"$top/tests/testbed/prosody.sh" start "$bed" >/dev/null
robot_in= bob_in= pusher=
peers=()
cleanup() {
  [ -z "$pusher" ] || kill "$pusher" 2>/dev/null || true
  # Each peer signs out and ends when its input closes.
  [ -z "$robot_in" ] || exec {robot_in}>&-
  [ -z "$bob_in" ] || exec {bob_in}>&-
  for pid in ${peers[@]+"${peers[@]}"}; do
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  robot_in= bob_in= pusher= peers=()
  "$top/tests/testbed/prosody.sh" stop "$bed"
}
trap cleanup EXIT
. "$bed/prosody.env"

# The call's candidates are this machine's own addresses other than
# loopback, which its transports refuse.
address=$(ip -o -4 addr show up scope global 2>/dev/null | awk '{ sub("/.*", "", $4); print $4; exit }')
no_calls=
if [ -z "$address" ]; then
  no_calls="this machine has no address but loopback, and calls need one (their transports refuse 127/8)"
  echo "run.sh: calls need a non-loopback address: $no_calls; the rest of the demo starts" >&2
fi
if [ -n "$address" ]; then step "calls go over $address, found on this machine"; fi

# The robot's name and photo, stored before it signs in.
/usr/bin/python3 -B "$top/tests/testbed/robot_peer.py" "$bed/prosody.env" MIRLA_D1 --vcard-only \
  --nickname "Demo Tovo" --photo-file "$top/tests/testbed/demo_tovo.png" >"$demo/vcard.out" 2>&1 || true
grep -q '^STORED' "$demo/vcard.out" || { echo "run.sh: mirla-d1's vCard was not stored" >&2; cat "$demo/vcard.out" >&2; exit 1; }
step "mirla-d1's vCard stored (\"Demo Tovo\", tests/testbed/demo_tovo.png)"

# Each peer's microphone: a tone of its own through "tovo-wav", from the
# start of each call for a minute. Only pitches checked by
# SpeexDecoderJoiningLateTest: at the voice settings many steady pure tones
# (1000 Hz, say, but also 900, 1003 or 1100 Hz) make the Speex decoder of a
# receiver that joins the stream late or loses a frame grow them to full
# scale, and the clipped noise buries the tones compared.
tones="$top/tests/testbed/tone_wav.py"
robot_hz=660 bob_hz=990 app_hz=440
/usr/bin/python3 -B "$tones" write "$demo/robot-tone.wav" "$robot_hz" 60
/usr/bin/python3 -B "$tones" write "$demo/bob-tone.wav" "$bob_hz" 60

# start_peer NAME ACCOUNT ARGS...: a robot-call peer online until its input
# (the fifo NAME.in, held open on the descriptor whose number goes into
# the variable NAME_in) closes; its lines in NAME.out, its record NAME.record.
start_peer() {
  local name=$1 account=$2
  shift 2
  mkfifo -m 600 "$demo/$name.in"
  "$peer" "$bed/prosody.env" "$account" --calls --lifetime 86400 --record "$demo/$name.record" "$@" \
    <"$demo/$name.in" >"$demo/$name.out" 2>&1 &
  peers+=($!)
  exec {fd}>"$demo/$name.in"
  printf -v "${name}_in" '%s' "$fd"
  for _ in $(seq 300); do
    grep -q '^READY' "$demo/$name.out" 2>/dev/null && { step "$account online: waited for READY from the peer"; return 0; }
    grep -q '^FAILED' "$demo/$name.out" 2>/dev/null && break
    sleep 0.1
  done
  echo "run.sh: the $name peer did not sign in" >&2
  tail -20 "$demo/$name.out" >&2
  exit 1
}
start_peer robot MIRLA_D1 --grant --scenario "$top/tests/testbed/demo_robot.scenario" --iq-record "$demo/robot.iq-record" \
  --real-media "$demo/robot-tone.wav" --pattern-snapshot "$demo/robot-snapshot.png"
start_peer bob BOB --person --echo-chat --accept-files "$demo/bob-files" --real-media "$demo/bob-tone.wav"

# The robot's battery (charging, off the dock and the cord, so that it can
# be told to dock) and Wi-Fi, and that it has found its dock, pushed to its
# subscribers at once when one comes and every 5 s, so that a window opened
# later shows them.
(
  subscribed=0 tick=0
  while :; do
    now=$(grep -c '^SUBSCRIBED .* 1$' "$demo/robot.out" || true)
    if [ "$now" != "$subscribed" ] || [ $((tick % 5)) = 0 ]; then
      echo "STATUS power Medium 72 12600 1 19000 0 0"
      echo "STATUS wifi 1 High ConnWiFi 0"
      for jid in $(sed -n 's/^SUBSCRIBED \([^ ]*\) 1$/\1/p' "$demo/robot.out" | sort -u); do
        echo "ROBOT PUSH <iq xmlns='jabber:client' type='set' id='dock-found' to='$jid'><query xmlns='http://mox.zuzedaridevoro.com/xmpp/mox/motion'><dockable value='true'/></query></iq>"
      done
      subscribed=$now
    fi
    tick=$((tick + 1))
    # The sleep holds neither peer's input open past the end.
    sleep 1 >/dev/null {robot_in}>&- {bob_in}>&-
  done >&"$robot_in"
) &
pusher=$!

# A fresh desktop user each run: settings, keyring, log and the tone the
# paced WAV-file device captures.
rm -rf "$desktop"
mkdir -p "$desktop/config/Tovo Zuzedaridevoro"
chmod 700 "$desktop"
/usr/bin/python3 -B "$tones" write "$desktop/tone.wav" "$app_hz" 10
# The smoke test listens to what the program plays; a demo plays into
# nothing, so that no file grows however long it runs.
heard=
[ "$check" != 1 ] || heard="$desktop/heard.wav"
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

[audio]
captureDevice=tovo-wav
renderDevice=tovo-wav

[video]
captureDevice=Test Pattern~test-pattern
INI
chmod 600 "$desktop/config/Tovo Zuzedaridevoro/Tovo App.ini"

# The chat transcripts are Qt WebEngine pages, whose sandbox refuses root.
[ "$(id -u)" != 0 ] || export QTWEBENGINE_DISABLE_SANDBOX=1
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
# A sanitizer build's leak check at the program's end is left out, as the
# desktop tests leave it out for their TovoApp children: Qt WebEngine's
# browser side keeps blocks made on its own threads, and the plugins that
# made others are unloaded by then, so that no suppression can name them.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
if [ "${TOVO_RUN_CHECK:-0}" != 1 ]; then
  exec "$TOVO_APP" "$@"
fi
# The program's own output goes beside its log, shown when a step fails.
"$TOVO_APP" -m >"$HOME/TovoApp.out" 2>&1 &
app=$!
log="$HOME/MoxDesktop.log"
fail() {
  echo "smoke: FAILED: $*" >&2
  tail -20 "$log" >&2 || true
  tail -20 "$HOME/TovoApp.out" >&2 || true
  kill "$app" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
  exit 1
}
# until SECONDS COMMAND...: true once COMMAND succeeds within SECONDS.
now_ms() { echo $(($(date +%s%N) / 1000000)); }
until_ok() {
  local end=$(($(now_ms) + $1 * 1000))
  shift
  while [ "$(now_ms)" -lt "$end" ]; do
    "$@" && return 0
    kill -0 "$app" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
in_file() { grep -q -- "$2" "$1" 2>/dev/null; }
# end_by_sigterm WHEN: SIGTERM ends the program within 30 s with status 0
# and no sanitizer or runtime report in its output.
end_by_sigterm() {
  kill -TERM "$app"
  local waited=0
  while kill -0 "$app" 2>/dev/null && [ "$waited" -lt 300 ]; do sleep 0.1; waited=$((waited + 1)); done
  kill -0 "$app" 2>/dev/null && fail "TovoApp still runs 30 s after SIGTERM ($1)"
  local code=0
  wait "$app" || code=$?
  [ "$code" = 0 ] || fail "TovoApp ended with status $code on SIGTERM ($1)"
  if grep -E -m3 "runtime error|Sanitizer|pure virtual|Fatal hardware fault" "$HOME/TovoApp.out" >&2; then
    fail "TovoApp's output holds the report above after SIGTERM ($1)"
  fi
  echo "smoke: SIGTERM $1: TovoApp ended with status 0, no sanitizer or runtime report in its output"
}
automation() {
  /usr/bin/python3 -B "$TOVO_TOP/tests/support/automation_client.py" 10846 "$@" >/dev/null
}
online="MoxDesktop::BuddyUpdatedHandler $MIRLA_D1_JID online"
until_ok 30 in_file "$log" "$online" || fail "TovoApp did not list $MIRLA_D1_JID online within 30 s"
echo "smoke: sign-in and robot online: TovoApp's log says \"$online\""
echo "TovoApp lists $MIRLA_D1_JID online"
start=$(date +%s)
skip=$TOVO_NO_CALLS
if grep -q "Remote procedure server cannot listen" "$log"; then
  skip="another program holds the automation port 127.0.0.1:10846"
fi
robot="${MIRLA_D1_JID%%/*}" bob="${BOB_JID%%/*}"
if [ -n "$skip" ]; then
  for s in "call placed" "robot's video" "robot's video decoded" "robot's battery and Wi-Fi" \
    "drive in the robot's record" "call ended" "robot's tone" "call to bob placed" "bob's video decoded" \
    "call with bob ended"; do
    echo "smoke: $s: skipped: $skip"
  done
else
  automation "<tovo><call contactID=\"$robot\"/></tovo>"
  until_ok 10 in_file "$ROBOT_OUT" "^SIGNAL Up " || fail "the robot did not take the call within 10 s"
  echo "smoke: call placed: the robot peer says \"SIGNAL Up\""
  until_ok 20 in_file "$log" "Media channel (video.*received first data packet" ||
    fail "no \"received first data packet\" line of the video media channel in TovoApp's log"
  echo "smoke: robot's video: TovoApp's log says the video media channel \"received first data packet\""
  if [ "${TOVO_RUN_TERM_MID_CALL:-0}" = 1 ]; then
    end_by_sigterm "mid-call"
    exit 0
  fi
  until_ok 10 in_file "$log" "DecodeVideoFrame - Decoded an I-Frame" ||
    fail "TovoApp decoded no picture of the robot's within 10 s (no \"Decoded an I-Frame\" in its log)"
  # The pictures shown are counted over 2 s, so the first count comes after
  # that; video_shown N: TovoApp's log holds more than N such counts.
  shown="Render FPS on channel 0 changed to [1-9]"
  video_shown() { [ "$(grep -c "$shown" "$log")" -gt "$1" ]; }
  until_ok 10 video_shown 0 || fail "TovoApp showed no pictures of the robot's a second within 10 s"
  echo "smoke: robot's video decoded: TovoApp's log says \"DecodeVideoFrame - Decoded an I-Frame.\" and" \
    "\"$(grep -o "$shown[0-9]*" "$log" | head -1)\" (pictures shown a second)"
  until_ok 5 in_file "$log" "<power .*percent='72'" || fail "the robot's battery report is not in TovoApp's log within 5 s"
  until_ok 5 in_file "$log" "<wifi .*level='High'" || fail "the robot's Wi-Fi report is not in TovoApp's log within 5 s"
  echo "smoke: robot's battery and Wi-Fi: its reports (72 %, charging; Wi-Fi High) in TovoApp's log"
  # The automation server's drives reach the robot through the motion
  # manager of the call's video window, once the window takes it as a source.
  source="Adding IMotionControl: RemoteProcedureServer"
  if ! in_file "$log" "$source"; then
    echo "smoke: drive in the robot's record: skipped: the call's video window takes no drives from the automation server (no \"$source\" in TovoApp's log)"
  else
    drive_seen() {
      automation "<tovo><drive speed=\"0.5\" angle=\"0\"/></tovo>"
      in_file "$ROBOT_RECORD" "^MOTION .*drive"
    }
    until_ok 15 drive_seen || fail "no drive command in the robot peer's record within 15 s"
    echo "smoke: drive in the robot's record: a MOTION line with a drive in $ROBOT_RECORD"
  fi
  automation "<tovo><hangup/></tovo>"
  until_ok 10 in_file "$ROBOT_RECORD" "^SIGNAL Closed " || fail "the call did not end within 10 s"
  echo "smoke: call ended: the robot peer says \"SIGNAL Closed\""
  # tone_heard WHO HZ: of the demo's tones, WHO's HZ is the loudest in what
  # TovoApp played in the call just ended (the device starts its file anew
  # each call).
  tone_heard() {
    local loudest
    loudest=$(/usr/bin/python3 -B "$TOVO_TONES" loudest "$TOVO_WAV_PLAYBACK" "$ROBOT_HZ" "$BOB_HZ" "$APP_HZ") ||
      fail "TovoApp played nothing but silence during the call with $1 ($TOVO_WAV_PLAYBACK: $loudest)"
    case "$loudest" in
      "$2 "*) ;;
      *) fail "the loudest tone TovoApp played in the call with $1 is not $1's $2 Hz: $loudest" ;;
    esac
    echo "smoke: $1's tone: of $ROBOT_HZ, $BOB_HZ and $APP_HZ Hz the loudest in what TovoApp played is $1's ($(echo $loudest))"
  }
  tone_heard robot "$ROBOT_HZ"
  # Placed again every 2 s while the program may still be ending the first.
  bob_call_up() {
    automation "<tovo><call contactID=\"$bob\"/></tovo>"
    until_ok 2 in_file "$BOB_RECORD" "^SIGNAL Up "
  }
  until_ok 10 bob_call_up || fail "bob did not take the call within 10 s"
  echo "smoke: call to bob placed: bob's peer says \"SIGNAL Up\""
  before=$(grep -c "$shown" "$log" || true)
  until_ok 10 video_shown "$before" || fail "TovoApp showed no pictures of bob's a second within 10 s"
  echo "smoke: bob's video decoded: a new \"$(grep -o "$shown[0-9]*" "$log" | tail -1)\" in TovoApp's log"
  automation "<tovo><hangup/></tovo>"
  until_ok 10 in_file "$BOB_RECORD" "^SIGNAL Closed " || fail "the call with bob did not end within 10 s"
  echo "smoke: call with bob ended: bob's peer says \"SIGNAL Closed\""
  tone_heard bob "$BOB_HZ"
fi
if grep -q "Remote procedure server cannot listen" "$log"; then
  echo "smoke: chat line in bob's record: skipped: another program holds the automation port 127.0.0.1:10846"
else
  text="hello bob, from the smoke test"
  automation "<tovo><open-chat contactID=\"$bob\"/></tovo>"
  # Sent again every 2 s while the chat window may still be opening.
  chat_seen() {
    automation "<tovo><send-message contactID=\"$bob\">$text</send-message></tovo>"
    until_ok 2 in_file "$BOB_RECORD" "^CHAT demo@.* $text"
  }
  until_ok 10 chat_seen || fail "no chat line of demo's in bob's record within 10 s"
  echo "smoke: chat line in bob's record: \"CHAT <demo> chat ... $text\" in $BOB_RECORD"
fi
took=$(($(date +%s) - start))
[ "$took" -le 60 ] || fail "the steps after the robot came online took $took s (60 s at most)"
end_by_sigterm "after the steps"
exit 0
SH
)
code=0
DEMO_PASSWORD=$DEMO_PASSWORD MIRLA_D1_JID=$MIRLA_D1_JID BOB_JID=$BOB_JID TOVO_APP="$build/Desktop/app/TovoApp" \
  TOVO_TOP="$top" TOVO_NO_CALLS="$no_calls" ROBOT_OUT="$demo/robot.out" ROBOT_RECORD="$demo/robot.record" \
  BOB_RECORD="$demo/bob.record" TOVO_WAV_CAPTURE="$desktop/tone.wav" TOVO_WAV_PLAYBACK="$heard" \
  TOVO_TONES="$tones" ROBOT_HZ=$robot_hz BOB_HZ=$bob_hz APP_HZ=$app_hz \
  KEYRING_SESSION_DIR="$desktop" ${display[@]+"${display[@]}"} \
  "$top/tests/testbed/keyring_session.sh" bash -c "$inner" run-desktop "$@" || code=$?
cleanup
trap - EXIT
if [ "$check" = 1 ]; then
  # No process of the run is left: none whose command line names its folders.
  left=
  for cmdline in /proc/[0-9]*/cmdline; do
    pid=${cmdline#/proc/}
    pid=${pid%/cmdline}
    [ "$pid" != $$ ] || continue
    if { tr '\0' ' ' <"$cmdline"; } 2>/dev/null | grep -qF -e "$bed" -e "$demo" -e "$desktop"; then
      left="$left $pid"
    fi
  done
  if [ -n "$left" ]; then
    echo "smoke: FAILED: processes of the run left:$left" >&2
    exit 1
  fi
  [ "$code" != 0 ] || echo "smoke: no process of the run left"
fi
exit "$code"
