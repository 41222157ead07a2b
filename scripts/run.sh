#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the program.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh"
build=${TOVO_BUILD_DIR:-$top/build}
# Until the desktop program exists this runs the newest runnable piece: the
# XMPP login example, signing in to a private Prosody of the test bed and
# printing the bound JID and the roster.
bed="$build/testbed/run-prosody"
"$top/tests/testbed/prosody.sh" start "$bed" >/dev/null
trap '"$top/tests/testbed/prosody.sh" stop "$bed"' EXIT
. "$bed/prosody.env"
TOVO_PASSWORD="$ALICE_PASSWORD" "$build/net/examples/login/xmpp_login" \
  --jid "$ALICE_JID/run" --server "$PROSODY_HOST:$PROSODY_PORT" \
  --ca-file "$PROSODY_CA_FILE" "$@"
