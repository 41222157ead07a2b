#!/usr/bin/env bash
# Checks the test bed's Prosody from outside, with the openssl client:
# STARTTLS works and the certificate verifies against the test CA for the
# service domain, and fails verification for the second host; and that
# clients dropping their connections leave it serving (prosody_drop_check.py),
# and a Prosody that writes each answer at once (PROSODY_WRITE_AT_ONCE, the
# benchmarks'), started in <dir>/at-once for the check.
set -euo pipefail
dir=${1:?usage: prosody_check.sh <dir>}
. "$dir/prosody.env"

starttls() {
  # Holds standard input open for a moment so that the handshake completes.
  (sleep 2) | timeout 10 openssl s_client -starttls xmpp -xmpphost "$1" \
    -connect "$PROSODY_HOST:$PROSODY_PORT" -CAfile "$PROSODY_CA_FILE" \
    -verify_hostname "$1" -verify_return_error 2>&1 || true
}

out=$(starttls "$PROSODY_DOMAIN")
if ! grep -q 'Verify return code: 0 (ok)' <<<"$out"; then
  echo "STARTTLS to $PROSODY_DOMAIN did not verify:" >&2
  echo "$out" >&2
  exit 1
fi
out=$(starttls "$PROSODY_WRONG_DOMAIN")
if ! grep -q 'hostname mismatch' <<<"$out"; then
  echo "the certificate was accepted for $PROSODY_WRONG_DOMAIN:" >&2
  echo "$out" >&2
  exit 1
fi
echo "prosody test bed: STARTTLS verified for $PROSODY_DOMAIN, refused for $PROSODY_WRONG_DOMAIN"
here=$(cd "$(dirname "$0")" && pwd)
python3 -B "$here/prosody_drop_check.py" "$dir/prosody.env"
trap '"$here/prosody.sh" stop "$dir/at-once"' EXIT
PROSODY_WRITE_AT_ONCE=1 "$here/prosody.sh" start "$dir/at-once" >/dev/null
python3 -B "$here/prosody_drop_check.py" "$dir/at-once/prosody.env"
