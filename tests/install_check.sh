#!/usr/bin/env bash
# Installs the build tree <build> under a temporary prefix and checks what a
# desktop needs of it: the program with its libraries resolved from the
# prefix, the desktop entry that hands tovo: links to it, and its icons.
#   install_check.sh <build>
set -euo pipefail
build=$1
prefix=$(mktemp -d "${TMPDIR:-/tmp}/tovo-install.XXXXXX")
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
fail() { echo "install check: $*" >&2; exit 1; }
app=$prefix/bin/TovoApp
[ -x "$app" ] || fail "no bin/TovoApp"
for lib in libMoxLogger.so libMoxVersion.so libMediacore.so; do
  ls "$prefix"/lib*/"$lib"* >/dev/null 2>&1 || fail "no $lib"
done
# Each of our libraries resolves from the prefix, not from the build tree.
resolved=$(env -u LD_LIBRARY_PATH ldd "$app")
for lib in libMoxLogger libMoxVersion libMediacore; do
  line=$(grep "$lib" <<<"$resolved") || fail "$lib is not linked"
  [[ $line == *"$prefix"* ]] || fail "$lib resolves elsewhere: $line"
done
grep -q "not found" <<<"$resolved" && fail "unresolved: $(grep 'not found' <<<"$resolved")"
entry=$prefix/share/applications/tovoapp.desktop
[ -f "$entry" ] || fail "no desktop entry"
grep -qx 'Exec=TovoApp --url -- %u' "$entry" || fail "the entry's Exec line"
grep -qx 'MimeType=x-scheme-handler/tovo;' "$entry" || fail "the entry's MimeType line"
grep -qx 'Icon=tovoapp' "$entry" || fail "the entry's Icon line"
for size in 48x48 22x22; do
  [ -f "$prefix/share/icons/hicolor/$size/apps/tovoapp.png" ] || fail "no $size icon"
done
echo "install check: $(find "$prefix" -type f | wc -l) files under the prefix"
