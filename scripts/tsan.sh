#!/usr/bin/env bash
# Builds the ThreadSanitizer tree in build-tsan/ (or $TOVO_TSAN_BUILD_DIR) and
# runs the threaded suites there $TOVO_TSAN_RUNS times (default 3): the
# desktop policy's motion component, task and channel (unit, and end to end
# with drives at 1 kHz while calls come and go and reports arrive), its camera,
# status and remote-audio tasks (unit) and their components end to end, the
# runtime's threads, message queues, tasks, task runner and signal thread, the
# logger, the IM library's session, roster, chat, relay discovery, TURN
# allocator, media channels and their receive gate, resources, call manager and calls (unit and end to end on the
# test bed's Prosody and ejabberd: relay-list queries against closed streams,
# silent servers and pushes), the base policy (unit and end to end), the transport
# channel registry, the STUN MACs computed while the process exits, the phone layer's channel manager,
# monitors, SRTP filters and sessions and voice channels' three threads, and the
# media library's thread manager, sample queue, jitter FIFO, voice pipeline,
# voice devices and video channel. Every distinct report goes into
# build-tsan/tsan/reports.md; the script fails when there is one. Too slow for the CI run: run it by hand
# after changing code that threads share.
#
#   ./scripts/tsan.sh [extra ctest arguments]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${TOVO_TSAN_BUILD_DIR:-$top/build-tsan}
runs=${TOVO_TSAN_RUNS:-3}
# The machine is shared with other builds; the suites under ThreadSanitizer
# are several times slower and larger than under AddressSanitizer.
jobs=${TOVO_TSAN_JOBS:-4}
[ "${TOVO_TSAN_NO_BUILD:-0}" = 1 ] || "$top/scripts/install-deps.sh"

# The suites and the executables they run in: "<program> <test name regex>".
suites=(
  "netbase_unittests ^(Thread|MessageQueue|Task|SignalThread|CriticalSection|Logging|Sigslot)"
  "logger_unittests ."
  "moxxmpp_unittests ^(Session|Roster|Presence|Chat|MediaChannel|ReceiveGate|MoxTurn|JingleInfo|CallMgrImpl|CallImpl|ResourceImpl)"
  "im_session_e2e_tests ."
  "im_roster_e2e_tests ."
  "im_chat_e2e_tests ."
  "im_allocator_e2e_tests ."
  "basepolicy_unittests ."
  "desktoppolicy_unittests ^(SpeedCurve|MotionStateText|MotionTaskTest|MotionControlChannelSend|MotionChannelTest|LoggablePeerText|CameraTaskTest|CameraIndex|StatusTaskTest|SubscriptionTaskTest|RemoteStatusWords|RemoteAudioTaskTest|RemoteAudioWords)"
  "policy_status_e2e_tests ."
  "policy_e2e_tests ."
  "policy_motion_e2e_tests ."
  "p2pbase_unittests ^(Transport|P2PTransport|HmacSha1)"
  "sessionphone_unittests ^(ChannelManager|SocketMonitor|AudioMonitor|VoiceChannelThreads|Srtp|CryptoParams)"
  "mediacore_unittests ^(PlatformThreadManager|SampleQueue|JitterFifo|MediaThreads|MediaPipeline|AudioJitter|NoiseSuppressor|ApplyGain|PacedFileDevice|EchoCanceller|DirectSound|VistaAECCapture|MoxVideoChannel|OutgoingVideoProcessor|WindowsVideoSubsystemTest\.(TheChannel|Encod))"
)
programs=$(for s in "${suites[@]}"; do echo "${s%% *}"; done)

# TOVO_TSAN_NO_BUILD=1 runs the suites of a tree built before, as it is.
if [ "${TOVO_TSAN_NO_BUILD:-0}" != 1 ]; then
  cmake -S "$top" -B "$build" -G Ninja -DTOVO_TSAN=ON -DTOVO_SANITIZE=OFF \
    -DTOVO_BUILD_BENCH=OFF >/dev/null
  # shellcheck disable=SC2086
  cmake --build "$build" -j"$jobs" --target $programs
fi

cd "$build"
# The exact names of the selected tests, as one anchored regex.
regex=$(ctest --show-only=json-v1 | python3 -c '
import json, os, re, sys
suites = [line.split(" ", 1) for line in sys.argv[1].splitlines() if line]
names = []
for test in json.load(sys.stdin)["tests"]:
    command = test.get("command") or [""]
    program = os.path.basename(command[0])
    if any(program == p and re.search(r, test["name"]) for p, r in suites):
        names.append(re.escape(test["name"]))
if not names:
    sys.exit("tsan.sh: no test selected")
print("^(" + "|".join(names) + ")$")
' "$(printf '%s\n' "${suites[@]}")")

out=$build/tsan
rm -rf "$out"
mkdir -p "$out"
# halt_on_error=0: a run goes on past a report, so one run shows them all.
export TSAN_OPTIONS="halt_on_error=0 second_deadlock_stack=1 suppressions=$top/tests/tsan.supp ${TSAN_OPTIONS:-}"
export QT_QPA_PLATFORM=offscreen
logs=()
for run in $(seq 1 "$runs"); do
  echo "tsan: run $run of $runs"
  # A test with a report exits 66 and fails; the reports are what counts, so
  # the run goes on and the failures are read from the log.
  ctest -V -j"$jobs" --timeout 900 -R "$regex" "$@" > "$out/run$run.log" 2>&1 || true
  grep -E '^[0-9]+% tests passed|^Total Test time' "$out/run$run.log" || true
  logs+=("$out/run$run.log")
done
python3 "$top/scripts/tsanreports.py" "$out/reports.md" "${logs[@]}"
