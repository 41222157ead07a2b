#!/usr/bin/env bash
# Runs a command as a new desktop user would: on a private D-Bus session bus
# with a gnome-keyring unlocked on it (the Secret Service), in private XDG
# folders (data, config, runtime: the keyring's files, settings and sockets
# stay in a temporary folder, removed at the end):
#   keyring_session.sh <command> [args...]
# With KEYRING_SESSION_NO_KEYRING=1 the bus has no keyring; with
# KEYRING_SESSION_DIR the folders are made there and kept. The command's exit
# status is the script's.
set -euo pipefail
if [ -z "${KEYRING_SESSION_INNER:-}" ]; then
  if [ -n "${KEYRING_SESSION_DIR:-}" ]; then
    top=$KEYRING_SESSION_DIR
    mkdir -p "$top"
    top=$(cd "$top" && pwd)
  else
    top=$(mktemp -d "${TMPDIR:-/tmp}/tovo-desktop.XXXXXX")
    trap 'rm -rf "$top"' EXIT
  fi
  mkdir -p "$top/home" "$top/config" "$top/data" "$top/run"
  chmod 700 "$top/run"
  rc=0
  HOME=$top/home XDG_CONFIG_HOME=$top/config XDG_DATA_HOME=$top/data \
    XDG_RUNTIME_DIR=$top/run KEYRING_SESSION_INNER=1 \
    dbus-run-session -- "$0" "$@" 2> >(grep -v 'fd limit' >&2) || rc=$?
  exit $rc
fi
if [ "${KEYRING_SESSION_NO_KEYRING:-0}" != 1 ]; then
  # The login keyring is made on first use, with a password of its own.
  head -c 12 /dev/urandom | base64 | tr -d '\n' |
    gnome-keyring-daemon --unlock --components=secrets >/dev/null
  # Ready once the Secret Service is on the bus.
  for _ in $(seq 100); do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
      grep -q 'boolean true' && break
    sleep 0.1
  done
fi
exec "$@"
