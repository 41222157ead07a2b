#!/usr/bin/env python3
"""Fails when a library includes a header of a layer above its own.

The layers, lowest first: logger and version; net/base; net/xmllite;
net/xmpp; net/p2p; net/session; the property manager (its headers in
include/tovo/propmgr, its code in basepolicy/propmgr: settings that the IM
library and the policy share); libmoxxmpp; basepolicy; Common; Desktop. Common/UI shares Desktop's rank:
the call and chat windows hold the desktop's video windows and panes, and
it is linked only into the program, beside Desktop's libraries; the
application model and the proxies (Common/Application, Common/PolicyProxy)
stay below Desktop. Each library may include its own layer and the ones
below it. The media engine and the codec
library sit beside that stack: they may include the logger, the version
library, the codec library and the codec description the program shares
with them. Tests, benchmarks, fuzzers and examples are not libraries and are
not read.

Usage: check_layering.py [ROOT]   (ROOT defaults to the top of the tree)
"""
import os
import re
import sys

# Folder prefix -> rank. The longest matching prefix names a file's layer.
LAYERS = {
    "logger": 0,
    "version": 0,
    "net/base": 1,
    "net/xmllite": 2,
    "net/xmpp": 3,
    "net/p2p": 4,
    "net/session": 5,
    "include/tovo/propmgr": 6,
    "basepolicy/propmgr": 6,
    "libmoxxmpp": 7,
    "basepolicy": 8,
    "Common": 9,
    "Common/UI": 10,
    "Desktop": 10,
}
# Libraries beside the stack, with what each of them may include.
SIDE = {
    "codec": ("logger", "version", "codec"),
    "mediacore": ("logger", "version", "codec", "mediacore", "libmoxxmpp/codec.h",
                  "libmoxxmpp/mediaengine.h", "net/base/faultguard.h"),
}
# Headers of a side library that a layer of the stack may include: the media
# library's exported functions, which the desktop policy calls.
EXPORTS = {
    "Desktop": ("mediacore/win32engines.h",),
}
NOT_LIBRARY = {"tests", "bench", "fuzz", "examples", "testing"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SOURCES = (".h", ".hh", ".hpp", ".c", ".cc", ".cpp")


def owner(path, table):
    """The longest prefix of |table| that |path| lies in, or None."""
    best = None
    for prefix in table:
        if path == prefix or path.startswith(prefix + "/"):
            if best is None or len(prefix) > len(best):
                best = prefix
    return best


def check_file(root, rel):
    problems = []
    mine = owner(rel, LAYERS)
    side = owner(rel, SIDE)
    with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            target = m.group(1)
            if side is not None:
                if not any(target == a or target.startswith(a + "/")
                           for a in SIDE[side]):
                    if owner(target, LAYERS) or owner(target, SIDE):
                        problems.append((rel, number, target, side))
                continue
            theirs = owner(target, LAYERS)
            if theirs is not None and LAYERS[theirs] > LAYERS[mine]:
                problems.append((rel, number, target, mine))
            elif theirs is None and owner(target, SIDE):
                if target not in EXPORTS.get(owner(rel, EXPORTS) or "", ()):
                    problems.append((rel, number, target, mine))
    return problems


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                           os.path.join(os.path.dirname(__file__), ".."))
    problems = []
    files = 0
    for top in list(LAYERS) + list(SIDE):
        base = os.path.join(root, top)
        if not os.path.isdir(base):
            continue
        for dirpath, dirnames, filenames in os.walk(base):
            dirnames[:] = sorted(d for d in dirnames
                                 if d not in NOT_LIBRARY and not d.startswith("build"))
            for name in sorted(filenames):
                if not name.endswith(SOURCES):
                    continue
                rel = os.path.relpath(os.path.join(dirpath, name), root)
                if owner(rel, LAYERS) != top and owner(rel, SIDE) != top:
                    continue  # read under its own, deeper layer
                files += 1
                problems += check_file(root, rel)
    for rel, number, target, layer in problems:
        print(f'{rel}:{number}: the {layer} layer includes "{target}" from a layer above it')
    if problems:
        print(f"layering: {len(problems)} include(s) against the layers")
        return 1
    print(f"layering: {files} files keep to the layers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
